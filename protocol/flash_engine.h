// The transaction engine: one current request, sent, repeated on time-out
// and given up by a worker thread, which also decodes the answers, builds
// the follow-up requests (application info, the next programming batch) and
// posts the outcomes to the notification target.
#pragma once
#include "image/hex_image.h"
#include "links/hid_link.h"
#include "links/serial_link.h"
#include "links/udp_link.h"
#include "platform/notify.h"
#include "protocol/commands.h"
#include "protocol/frame_codec.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CFlashEngine {
public:
    enum TxState : int { TX_IDLE = 0, TX_AWAITING = 1 };

    static constexpr std::size_t kAreaSize = 1000;      // m_request and m_frame
    // Line limit for ReadRecord: it writes at most (limit - 1) / 2 bytes, so
    // no line, however long it has become since the image was checked, can
    // overrun m_heldRecord.
    static constexpr int kRecordLineLimit = 2 * CHexImage::kMaxRecordBytes + 1;
    static constexpr std::uint16_t kReadAsk = 245;      // bytes asked of a link per read
    static constexpr int kRecordsPerBatch = 11;
    static constexpr std::uint32_t kStopWaitMs = 1000;

    CFlashEngine();
    ~CFlashEngine();
    CFlashEngine(const CFlashEngine&) = delete;
    CFlashEngine& operator=(const CFlashEngine&) = delete;

    // Window thread, only while no worker runs. Returns the link's own
    // result; callers ask IsLinkOpen.
    int OpenLink(LinkKind kind, int comPortIndex, int baudIndex, int vendorId, int productId,
                 std::uint16_t udpPort, std::uint32_t ipAddress);
    bool IsLinkOpen(LinkKind kind) const;
    void CloseLink();

    void StartWorker(platform::INotifyTarget* notifyWindow);
    // Asks the worker to stop, waits kStopWaitMs, then joins it. A worker is
    // never killed: killing it inside the request lock would hang the next build.
    void StopWorker();
    bool IsWorkerRunning() const { return m_thread.joinable(); }
    // Whether the current request is still running: tries left to send, a
    // sent frame awaiting its answer, or a give-up not yet reported.
    bool IsRequestPending() const;

    bool BuildRequest(std::uint8_t command, std::uint16_t tries, std::uint16_t timeoutMs);
    // Chooses and scans an image; on success sends CMD_IMAGE_INFO.
    bool LoadImage();
    // Why the last LoadImage failed; empty after a cancelled choice.
    const std::string& LoadError() const { return m_image.LastError(); }
    void GetProgress(int& done, int& total) const;
    std::uint16_t GetExpectedCrc() const;
    bool IsOpenedDevice(LinkKind kind, const std::string& name) const;
    void WriteFrame(const std::uint8_t* bytes, std::uint16_t length);

    // The worker's steps; public so tests can drive a cycle by hand.
    void ReceiveStep();
    void TransmitStep();
    void DecodeBytes(const std::uint8_t* data, std::uint16_t count);

    // Transaction state. Fields that the window thread reads without the
    // request lock (progress, stop) are atomics.
    platform::INotifyTarget* NotifyTarget() const { return m_notifyWnd.load(); }

    std::thread m_thread;
    std::atomic<platform::INotifyTarget*> m_notifyWnd{nullptr};
    std::uint8_t m_frame[kAreaSize] = {};
    std::uint16_t m_frameLength = 0;
    std::uint8_t m_rxBuffer[protocol::kRxBufferSize] = {};
    std::uint16_t m_rxIndex = 0;
    std::atomic<std::uint16_t> m_triesLeft{0};
    std::uint8_t m_request[kAreaSize] = {};
    bool m_frameComplete = false;
    std::atomic<std::uint8_t> m_command{0};
    bool m_noResponse = false;
    int m_txState = TX_IDLE;
    std::atomic<std::uint16_t> m_tries{0};
    std::uint16_t m_timeoutMs = 0;
    CHexImage m_image;
    bool m_firstBatch = true;
    LinkKind m_activeLink = LINK_USB;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_exited{false};
    CSerialLink m_serial;
    CHidLink m_usb;
    CUdpLink m_udp;
    std::uint8_t m_imageVersion[4] = {};
    std::uint32_t m_imageBuild = 0;

    // The transmit deadline and the decoder's escape flag are kept once for
    // the program, as the device protocol's timing was designed around.
    static std::atomic<std::uint32_t> s_deadline;
    static bool s_dlePending;

private:
    void WorkerMain();
    void DispatchResponse();
    bool BuildProgramBatch(std::uint16_t& length);
    void Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload);
    std::uint16_t ReadLink(std::uint8_t* area, std::uint16_t ask);

    // Excludes request building from the worker's transmit step and from
    // its handling of a taken frame or spent tries. Recursive because the
    // worker builds follow-up requests while it holds it.
    mutable std::recursive_mutex m_lock;

    // A record read from the image that did not fit the batch being built;
    // it opens the next batch.
    std::uint8_t m_heldRecord[CHexImage::kMaxRecordBytes] = {};
    std::uint16_t m_heldLength = 0;
};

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
#include "protocol/flash_regions.h"
#include "protocol/frame_codec.h"
#include "protocol/image_evidence.h"
#include "protocol/request_trace.h"

#include <atomic>
#include <cstdint>
#include <memory>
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
    // Asks the worker to stop and returns as soon as it has left its loop,
    // which it does within one cycle (at most one link read), so well inside
    // kStopWaitMs. For callers that must not idle: the command-line loader.
    void StopWorkerPromptly();
    // Starts the next connection from a clean transaction state: nothing
    // awaiting an answer, no give-up waiting to be reported, no old deadline,
    // no held send, an empty receive area. Only while no worker runs.
    void ResetTransaction();
    bool IsWorkerRunning() const { return m_thread.joinable(); }
    // Whether the current request is still running: tries left to send, a
    // sent frame awaiting its answer, or a give-up not yet reported.
    bool IsRequestPending() const;
    // Winds the transaction down for a program that stops before its work
    // is done: from now on nothing more goes out (no repeat, no request
    // built and not yet sent, no follow-up such as the application info or
    // the next programming batch), and the request in flight ends with its
    // answer, which is posted as usual, or silently at the end of its
    // time-out. Until ResetTransaction.
    void WindDown();
    // Sends made of the current request so far.
    std::uint16_t RequestSends() const { return m_sends; }
    // Records of the running or last programming run that the device has
    // acknowledged (every batch up to the last answered one).
    std::int32_t RecordsAcknowledged() const { return m_recordsAcknowledged; }

    bool BuildRequest(std::uint8_t command, std::uint16_t tries, std::uint16_t timeoutMs);
    // A CMD_READ_CRC over any range: the checks of the regions an image
    // writes outside its CRC record's range.
    bool BuildReadCrc(std::uint32_t start, std::uint32_t length, std::uint16_t expectedCrc, std::uint16_t tries,
                      std::uint16_t timeoutMs);
    // The regions the loaded image writes outside its CRC record's range
    // (computed when it is loaded), and whether there were more than
    // kMaxOutsideRegions, too many to check one by one.
    const std::vector<FlashRegion>& OutsideRegions() const { return m_evidence->regions; }
    bool TooManyOutsideRegions() const { return m_evidence->tooManyRegions; }
    // What the loaded image tells about verifying it (computed when it is
    // loaded): its CRC method among them. Shared, so that a verification
    // keeps it while it runs.
    const std::shared_ptr<const protocol::ImageEvidence>& Evidence() const { return m_evidence; }
    static constexpr std::size_t kMaxOutsideRegions = 1024;
    // Tries and time-out per try of each region's check.
    static constexpr std::uint16_t kRegionCrcTries = 3;
    static constexpr std::uint16_t kRegionCrcTimeoutMs = 5000;
    // Chooses and scans an image; on success sends CMD_IMAGE_INFO.
    bool LoadImage();
    // LoadImage without the identity request, for callers that send it once
    // the engine is free (a request running now must not be replaced).
    bool ChooseAndScanImage();
    // The same load of a file the user named another way (a file dropped
    // on the window): a refused file leaves no image loaded.
    bool ScanImageFile(const std::string& path);
    // The same load from a snapshot taken before (one per run, shared by
    // every device's engine): nothing is read from disk; `path` names the
    // image in the log.
    // `evidence`, when given, is the snapshot's evidence worked out before
    // (once for every device of a run); else it is worked out here.
    void UseImageSnapshot(std::shared_ptr<const CImageSnapshot> snapshot, const std::string& path,
                          std::shared_ptr<const protocol::ImageEvidence> evidence = nullptr);
    // Tries and time-out per try of the identity request after a load.
    static constexpr std::uint16_t kImageInfoTries = 50;
    static constexpr std::uint16_t kImageInfoTimeoutMs = 200;
    // Tries and time-out per try of the application info that follows every
    // bootloader info answer; the check after a verification uses the same.
    static constexpr std::uint16_t kAppInfoTries = 30;
    static constexpr std::uint16_t kAppInfoTimeoutMs = 500;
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
    // What the receive step does with the bytes of one link read: decodes
    // them, takes the answer to the current request and drops every other
    // complete frame (a late answer to an earlier request, a duplicate, a
    // stray frame), going on with the bytes behind a dropped frame.
    void ReceiveBytes(const std::uint8_t* data, std::uint16_t count);
    // Frames dropped by ReceiveBytes since construction.
    std::uint32_t DroppedFrames() const { return m_droppedFrames.load(); }
    // Cycles the workers of this engine have run since construction.
    std::uint64_t WorkerCycles() const { return m_workerCycles.load(); }
    // Tells `trace` of every send and every answer taken (nothing: none).
    void SetRequestTrace(protocol::IRequestTrace* trace) { m_trace = trace; }

    // Transaction state. Fields that the window thread reads without the
    // request lock (progress, stop) are atomics.
    platform::INotifyTarget* NotifyTarget() const { return m_notifyWnd.load(); }

    std::thread m_thread;
    std::atomic<platform::INotifyTarget*> m_notifyWnd{nullptr};
    std::atomic<protocol::IRequestTrace*> m_trace{nullptr};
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

    // The tick count after which the current frame is sent again, and the
    // decoder's escape flag. Each engine keeps its own, so several engines
    // (one per device) never disturb each other.
    std::uint32_t m_deadline = 0;
    bool m_dlePending = false;

private:
    void WorkerMain();
    // Whether the complete frame in m_rxBuffer answers the current request:
    // it repeats the request's command byte, and the request has been sent
    // and is still awaiting its answer (or has just run out of tries).
    bool IsAnswerToCurrent() const;
    void TakeAnswer();
    void DropFrame();
    // Writes the request frame as one more try, and tells the trace.
    void SendCurrentFrame();
    void DiscardLinkInput();
    void DispatchResponse();
    bool BuildProgramBatch(std::uint16_t& length);
    void Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload);
    // Writes a CMD_READ_CRC payload behind the command byte; its length.
    std::uint16_t PutCrcPayload(std::uint32_t start, std::uint32_t length, std::uint16_t expectedCrc);
    // Encodes the request of `length` bytes and makes it current.
    void Commit(std::uint16_t length, std::uint16_t tries, std::uint16_t timeoutMs);
    std::uint16_t ReadLink(std::uint8_t* area, std::uint16_t ask);

    // Excludes request building from the worker's transmit step and from
    // its handling of a taken frame or spent tries. Recursive because the
    // worker builds follow-up requests while it holds it.
    mutable std::recursive_mutex m_lock;

    // After an answer to a request that was sent more than once, the device
    // may still answer the other sends. The next request of the same command
    // is held back until those answers have been dropped or the last send's
    // time-out has passed, so that none is taken as the next one's answer.
    std::uint8_t m_holdCommand = 0;
    std::uint16_t m_holdAnswers = 0;  // answers still possible; 0: no hold
    std::uint32_t m_holdUntil = 0;
    std::atomic<std::uint32_t> m_droppedFrames{0};
    std::atomic<std::uint64_t> m_workerCycles{0};
    bool m_movedData = false;  // the worker's cycle read or sent something

    // A record read from the image that did not fit the batch being built;
    // it opens the next batch.
    std::uint8_t m_heldRecord[CHexImage::kMaxRecordBytes] = {};
    std::uint16_t m_heldLength = 0;

    std::shared_ptr<const protocol::ImageEvidence> m_evidence = std::make_shared<const protocol::ImageEvidence>();
    // The image is loaded: its evidence (given, or worked out now) and its identity.
    void TakeLoadedImage(std::shared_ptr<const protocol::ImageEvidence> evidence = nullptr);

    bool m_windingDown = false;
    std::atomic<std::uint16_t> m_sends{0};
    std::atomic<std::int32_t> m_recordsAcknowledged{0};
};

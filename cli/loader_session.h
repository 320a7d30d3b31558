// One loader session without a window: the same engine, requests, tries,
// time-outs and log lines as the window, one request at a time.
#pragma once
#include "cli/notify_queue.h"
#include "cli/session_events.h"
#include "platform/file_chooser.h"
#include "protocol/flash_engine.h"
#include "protocol/verification.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

// Exit statuses of vexlo-cli.
enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_USAGE = 1,             // bad arguments, or an image that can't be read or is refused
    EXIT_LINK = 2,              // the link could not be opened
    EXIT_NO_RESPONSE = 3,       // the device did not answer
    EXIT_VERIFY_FAILED = 4,     // the device's CRC differs from the image's
    EXIT_DISCONNECTED = 5,      // the device went away during the command
    EXIT_RECORD_LOST = 6,       // a result could not be written to --log (or the --json events to stdout)
    // A request to stop ended the device's work before its end: an
    // interrupt (Ctrl+C, SIGINT), or a request to terminate (SIGTERM; on
    // Windows Ctrl+Break or the console window closed). As shells report a
    // program that such a signal ended.
    EXIT_INTERRUPTED = 130,
    EXIT_TERMINATED = 143,
};

struct LinkChoice {
    LinkKind kind = LINK_USB;
    int vendorId = 0x4D8;
    int productId = 0x3C;
    std::string serialDevice;
    std::uint32_t baudRate = 115200;
    std::uint16_t udpPort = 6234;
    std::uint32_t ipAddress = 0;  // network byte order
    // USB only: the one device with this serial number or at this path
    // (empty: any matching device).
    std::string usbSerial;
    std::string usbPath;
};

class CLoaderSession {
public:

    // Reports to `events`, which outlives the session.
    CLoaderSession(const LinkChoice& link, ISessionEvents& events);
    // Reports as plain lines on `out`.
    CLoaderSession(const LinkChoice& link, std::FILE* out);
    ~CLoaderSession();

    // Opens the link and waits for the bootloader (30 tries of 200 ms), then
    // for the application info the engine asks for by itself. The caller
    // says "Please reset device and invoke bootloader" where a reset helps.
    int OpenLink();
    int AwaitBootloader();
    // OpenLink, then AwaitBootloader.
    int Connect();
    // Loads and checks the image; tells the device its identity.
    int LoadImage(const std::string& path);
    // The same with an image taken before (the run's one snapshot): nothing
    // is read from disk; `path` names it in the log.
    // `evidence`, when given, was worked out from the snapshot before.
    int LoadImage(std::shared_ptr<const CImageSnapshot> snapshot, const std::string& path,
                  std::shared_ptr<const protocol::ImageEvidence> evidence = nullptr);
    int Erase();
    int Program(std::uint16_t tries, std::uint16_t timeoutMs);
    // The device's CRC against the image's, then its application info
    // against the image's version record, then (with a CRC method the image
    // shows) its CRC of each region outside the CRC range: the verdict of
    // protocol::CVerification. Refused (EXIT_USAGE, nothing sent) for an
    // image without a CRC record.
    int Verify(std::uint16_t tries, std::uint16_t timeoutMs);
    int RunApplication();
    // Erase, program (3 tries of 2000 ms) and verify (3 tries of 30000 ms).
    // Refused (EXIT_USAGE, nothing sent) for an image that cannot be
    // verified: no CRC record, or too many regions outside its range.
    int EraseProgramVerify();
    // flash --if-changed: a device that already holds the loaded image is
    // left untouched (LeftUnchanged() tells), any other is flashed exactly
    // as EraseProgramVerify does. "Holds" is judged by protocol::CVerification
    // on the evidence a verification uses: the CRC method is known, the
    // device's CRC over the CRC range and over every region the image writes
    // outside it equals the image's, and the application info reported at
    // Connect equals the image's version record (or the version record is
    // proven to be in flash).
    int FlashIfChanged();
    // Tries and time-out per try of each CRC the check asks for, as the
    // Verify command asks its CRC.
    static constexpr std::uint16_t kCheckCrcTries = 3;
    static constexpr std::uint16_t kCheckCrcTimeoutMs = 5000;
    bool LeftUnchanged() const { return m_leftUnchanged; }
    // The hardware version the device's application reported at Connect
    // against the image's. A different one (not the 255.255 of an erased
    // device) is said; with `refuse` it ends the session with EXIT_USAGE
    // before anything is erased or programmed.
    int CheckHardware(bool refuse);
    void Disconnect();

    // What the device reported when it connected, and after the last
    // verification's version check.
    const DeviceVersions& VersionsBefore() const { return m_before; }
    const DeviceVersions& VersionsAfter() const { return m_after; }
    // The path of the USB device opened (empty for other links).
    std::string OpenedUsbPath() const { return m_openedPath; }

    // Where a request to stop the run shows: 0 while none came, else the
    // exit status it asks for (EXIT_INTERRUPTED, EXIT_TERMINATED). Once it
    // shows, nothing more is sent: the request in flight is given its
    // answer or its time-out, the session ends with that status and says
    // what it leaves on the device (InterruptedLine).
    void SetStopRequest(const std::atomic<int>* stop) { m_stop = stop; }
    // What an interrupted session leaves on the device: "Interrupted: the
    // device is erased, not programmed", "... programmed 1485 of 4101
    // records", "... untouched (nothing was erased or programmed)".
    std::string InterruptedLine() const;

    // The HID services the USB link uses (tests put a fake device here).
    void SetHidBackend(links::IHidBackend* backend)
    {
        m_hidBackend = backend ? backend : &links::SystemHidBackend();
        m_engine.m_usb.SetBackend(backend);
    }

private:
    enum class Outcome { Answered, NoResponse, Disconnected, Interrupted };
    // Waits for the notification that ends a request for `command`.
    Outcome Await(std::uint8_t command, Notification& answer, Phase phase);
    // Waits until the current request has ended; for requests that report nothing.
    Outcome AwaitQuiet();
    bool StopRequested() const { return m_stop && m_stop->load() != 0; }
    // The run is stopping: nothing more goes out, and the request in
    // flight is given its answer or its time-out, so that what the device
    // last did is known. Tells whether `command` was answered meanwhile.
    Outcome WindDown(std::uint8_t command, Phase phase, bool& answered);
    bool DeviceRemoved();
    // The USB device went away while the bootloader was waited for: closes
    // the link and, when a matching device is present again before
    // `waitEnd`, opens it. False when none came back in time.
    bool ReopenReturnedDevice(std::chrono::steady_clock::time_point waitEnd);
    void Init();
    // After an image is loaded: its log lines, and the end of its identity request.
    int ImageLoaded();
    int Fail(Outcome outcome);
    // EXIT_OK when the loaded image can be verified; else says why.
    int CheckVerifiable(const std::string& operation);
    // Whether the device holds the loaded image (see FlashIfChanged); a
    // failure status only when the device went away.
    int CheckHoldsImage(bool& holds);
    // The device waited for, as the line after a give-up names it.
    std::string DeviceName() const;
    int VerifyBody(std::uint16_t tries, std::uint16_t timeoutMs);
    // Says the verification's lines, failure lines as failures.
    void LogVerification(const protocol::CVerification& verification);
    void Log(const std::string& line);
    void LogFailure(const std::string& line);
    // Reports the progress seen since the last look.
    void Observe(Phase phase);
    // Hands a trace message of the worker (a send, an answer) to the
    // events; false for any other message.
    bool TakeTrace(const Notification& n);
    // Runs a phase: started, the body, ended with its status.
    template <typename Body>
    int InPhase(Phase phase, Body body);

    LinkChoice m_link;
    links::IHidBackend* m_hidBackend = &links::SystemHidBackend();
    std::unique_ptr<ISessionEvents> m_ownEvents;  // for the FILE* constructor
    ISessionEvents& m_events;
    CFlashEngine m_engine;
    CNotifyQueue m_queue;
    platform::FixedFileChooser m_chooser;
    DeviceVersions m_before;
    DeviceVersions m_after;
    std::string m_openedPath;
    bool m_leftUnchanged = false;
    const std::atomic<int>* m_stop = nullptr;
    // How far the session took the device, for InterruptedLine.
    enum class EraseState { None, Unanswered, Done };
    EraseState m_erase = EraseState::None;
    bool m_programStarted = false;
    bool m_programmed = false;
    bool m_verified = false;
    // The request seen last: command, its records read (a new program
    // batch starts a new request), and the sends counted.
    std::uint8_t m_seenCommand = 0;
    int m_seenRecords = -1;
    int m_seenSends = 0;
    int m_seenDone = -1;
};

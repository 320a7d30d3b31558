// One loader session without a window: the same engine, requests, tries,
// time-outs and log lines as the window, one request at a time.
#pragma once
#include "cli/notify_queue.h"
#include "platform/file_chooser.h"
#include "protocol/flash_engine.h"

#include <cstdio>
#include <string>

// Exit statuses of vexlo-cli.
enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_USAGE = 1,             // bad arguments, or an image that can't be read or is refused
    EXIT_LINK = 2,              // the link could not be opened
    EXIT_NO_RESPONSE = 3,       // the device did not answer
    EXIT_VERIFY_FAILED = 4,     // the device's CRC differs from the image's
    EXIT_DISCONNECTED = 5,      // the device went away during the command
};

struct LinkChoice {
    LinkKind kind = LINK_USB;
    int vendorId = 0x4D8;
    int productId = 0x3C;
    std::string serialDevice;
    std::uint32_t baudRate = 115200;
    std::uint16_t udpPort = 6234;
    std::uint32_t ipAddress = 0;  // network byte order
};

class CLoaderSession {
public:

    CLoaderSession(const LinkChoice& link, std::FILE* out);
    ~CLoaderSession();

    // Opens the link and waits for the bootloader (30 tries of 200 ms), then
    // for the application info the engine asks for by itself.
    int Connect();
    // Loads and checks the image; tells the device its identity.
    int LoadImage(const std::string& path);
    int Erase();
    int Program(std::uint16_t tries, std::uint16_t timeoutMs);
    // The device's CRC against the image's, then its application info
    // against the image's version record. Refused (EXIT_USAGE, nothing sent)
    // for an image without a CRC record.
    int Verify(std::uint16_t tries, std::uint16_t timeoutMs);
    int RunApplication();
    // Erase, program (3 tries of 2000 ms) and verify (3 tries of 30000 ms).
    int EraseProgramVerify();
    void Disconnect();

    // The HID services the USB link uses (tests put a fake device here).
    void SetHidBackend(links::IHidBackend* backend) { m_engine.m_usb.SetBackend(backend); }

private:
    enum class Outcome { Answered, NoResponse, Disconnected };
    // Waits for the notification that ends a request for `command`.
    Outcome Await(std::uint8_t command, Notification& answer, bool showProgress);
    // Waits until the current request has ended; for requests that report nothing.
    Outcome AwaitQuiet();
    bool DeviceRemoved();
    int Fail(Outcome outcome);
    void Log(const std::string& line);
    void ShowProgress(bool final);

    LinkChoice m_link;
    std::FILE* m_out;
    bool m_interactive;
    CFlashEngine m_engine;
    CNotifyQueue m_queue;
    platform::FixedFileChooser m_chooser;
    int m_lastPercent = -1;
};

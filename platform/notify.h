// The receiver of the engine's notifications. The worker thread posts; the
// receiver hands the message to its own thread (the window's event loop, the
// command-line loader's queue, a test's recorder). Every post carries its own
// copy of the payload, so the worker may decode the next frame at once.
#pragma once
#include <cstdint>
#include <vector>

namespace platform {

// The numbers are Windows' own (WM_USER, DBT_DEVICEARRIVAL and
// DBT_DEVICEREMOVECOMPLETE), under names of their own: <windows.h> defines
// those names as macros, and the Win32 window includes both.
constexpr std::uint32_t kFirstUserMessage = 0x0400;                  // WM_USER
constexpr std::uint32_t WM_BOOT_RESPONSE = kFirstUserMessage + 1;    // a response frame was taken
constexpr std::uint32_t WM_BOOT_NORESPONSE = kFirstUserMessage + 2;  // the tries of a request ran out

// Device-change events of the USB link's removal watch.
constexpr std::uint32_t kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE

class INotifyTarget {
public:
    virtual ~INotifyTarget() = default;
    // Called from the worker thread. Must not block for long and must not
    // call back into the engine synchronously.
    virtual void Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload) = 0;
};

}  // namespace platform

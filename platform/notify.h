// The receiver of the engine's notifications. The worker thread posts; the
// receiver hands the message to its own thread (the window's event loop, the
// command-line loader's queue, a test's recorder). Every post carries its own
// copy of the payload, so the worker may decode the next frame at once.
#pragma once
#include <cstdint>
#include <vector>

namespace platform {

// <windows.h> and <dbt.h> define WM_USER and the DBT_ events as macros of
// the same numbers; a file that includes them first uses those.
#ifndef WM_USER
constexpr std::uint32_t WM_USER = 0x0400;
#endif
constexpr std::uint32_t WM_BOOT_RESPONSE = WM_USER + 1;    // a response frame was taken
constexpr std::uint32_t WM_BOOT_NORESPONSE = WM_USER + 2;  // the tries of a request ran out

// Device-change events of the USB link's removal watch.
#ifndef DBT_DEVICEARRIVAL
constexpr std::uint32_t DBT_DEVICEARRIVAL = 0x8000;
#endif
#ifndef DBT_DEVICEREMOVECOMPLETE
constexpr std::uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
#endif

class INotifyTarget {
public:
    virtual ~INotifyTarget() = default;
    // Called from the worker thread. Must not block for long and must not
    // call back into the engine synchronously.
    virtual void Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload) = 0;
};

}  // namespace platform

// Hot-plug of HID interfaces on Windows: device-change notifications of the
// HID interface class, received by a message-only window that lives on a
// thread of its own, and handed out as "add" and "remove" events with the
// interface path (the same path the enumeration gives, in UTF-8).
#pragma once
#include "links/hid_backend.h"

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

namespace links {

class CWin32HidMonitor final : public IHidMonitor {
public:
    // Makes the window and registers it; Ready() tells whether that worked.
    CWin32HidMonitor();
    // Ends the registration, the window and its thread.
    ~CWin32HidMonitor() override;
    CWin32HidMonitor(const CWin32HidMonitor&) = delete;
    CWin32HidMonitor& operator=(const CWin32HidMonitor&) = delete;

    bool Ready() const { return m_window != nullptr; }
    platform::WaitHandle Handle() const override;
    bool Take(HidPlugEvent& event) override;

    // The window the notifications go to. Tests send it WM_DEVICECHANGE
    // themselves, since no HID device comes and goes where they run.
    HWND Window() const { return m_window; }

    // The events that wait, shared with the window's procedure.
    struct Queue;

private:
    std::unique_ptr<Queue> m_queue;
    HWND m_window = nullptr;
    DWORD m_threadId = 0;  // the window's thread
    std::thread m_thread;
};

// The interface name (UTF-8) of a WM_DEVICECHANGE broadcast at `data`: empty
// when there is none, when it is no device-interface broadcast of
// `interfaceClass`, or when it names nothing. Reads no further than the size
// the broadcast gives.
std::string BroadcastInterfaceName(LPARAM data, const GUID& interfaceClass);

// A running monitor, or nullptr when none can be made.
std::unique_ptr<CWin32HidMonitor> MakeWin32HidMonitor();

}  // namespace links

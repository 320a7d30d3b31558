#include "links/hid_monitor_win32.h"

#include "links/hid_api_win32.h"
#include "platform/utf8_path.h"
#include "platform/wait_handle.h"

#include <dbt.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <string>

namespace links {

struct CWin32HidMonitor::Queue {
    GUID hidClass{};
    std::mutex mutex;
    std::deque<HidPlugEvent> events;
    platform::CWaitSignal waiting;  // set exactly while events wait

    // One WM_DEVICECHANGE: an arrival or a completed removal of a HID
    // interface becomes an event; everything else is ignored.
    void OnDeviceChange(WPARAM kind, LPARAM data)
    {
        const char* action = kind == DBT_DEVICEARRIVAL ? "add" : kind == DBT_DEVICEREMOVECOMPLETE ? "remove" : nullptr;
        if (!action)
            return;
        std::string name = BroadcastInterfaceName(data, hidClass);
        if (name.empty())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({action, std::move(name)});
        waiting.Set();
    }
};

std::string BroadcastInterfaceName(LPARAM data, const GUID& interfaceClass)
{
    if (data == 0)
        return {};
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    constexpr std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbch_size < nameOffset)
        return {};
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    if (!IsEqualGUID(device->dbcc_classguid, interfaceClass))
        return {};
    // The name ends at its terminator, and never past the size given.
    const std::size_t maxChars = (header->dbch_size - nameOffset) / sizeof(wchar_t);
    return platform::WideToUtf8(std::wstring(device->dbcc_name, ::wcsnlen(device->dbcc_name, maxChars)));
}

namespace {

constexpr wchar_t kWindowClass[] = L"VexloHidMonitorWindow";
// Posted by the destructor: the window's thread leaves its message loop.
constexpr UINT kStopMessage = WM_APP + 1;

LRESULT CALLBACK MonitorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kStopMessage) {
        ::PostQuitMessage(0);
        return 0;
    }
    // Only the monitor ends its window: a WM_CLOSE from elsewhere would
    // destroy it and leave the thread with nothing to stop it.
    if (message == WM_CLOSE)
        return 0;
    if (message == WM_DEVICECHANGE) {
        auto* queue = reinterpret_cast<CWin32HidMonitor::Queue*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (queue)
            queue->OnDeviceChange(wParam, lParam);
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterWindowClass()
{
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &MonitorWindowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// The window's thread: makes the message-only window, registers it for the
// HID class and runs its message loop until the stop message. The window
// belongs to this thread, so it is made, registered, unregistered and
// destroyed here. `ready` gets the window (nullptr when it failed) and the
// thread's id.
struct WindowThread {
    HWND window = nullptr;
    DWORD threadId = 0;
};

void RunWindow(CWin32HidMonitor::Queue* queue, std::promise<WindowThread>* ready)
{
    HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        ready->set_value({});
        return;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = queue->hidClass;
    HDEVNOTIFY registration = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!registration) {
        ::DestroyWindow(window);
        ready->set_value({});
        return;
    }
    ready->set_value({window, ::GetCurrentThreadId()});
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0)
        ::DispatchMessageW(&message);
    ::UnregisterDeviceNotification(registration);
    ::DestroyWindow(window);
}

}  // namespace

CWin32HidMonitor::CWin32HidMonitor() : m_queue(std::make_unique<Queue>())
{
    Hid().GetHidGuid(&m_queue->hidClass);
    if (!RegisterWindowClass())
        return;
    std::promise<WindowThread> ready;
    std::future<WindowThread> started = ready.get_future();
    m_thread = std::thread(RunWindow, m_queue.get(), &ready);
    const WindowThread windowThread = started.get();
    m_window = windowThread.window;
    m_threadId = windowThread.threadId;
}

CWin32HidMonitor::~CWin32HidMonitor()
{
    // The thread's own queue takes the quit if the window can't be reached.
    if (m_window && !::PostMessageW(m_window, kStopMessage, 0, 0))
        ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    // Without a window the thread has already ended.
    if (m_thread.joinable())
        m_thread.join();
}

platform::WaitHandle CWin32HidMonitor::Handle() const { return m_queue->waiting.Handle(); }

bool CWin32HidMonitor::Take(HidPlugEvent& event)
{
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    if (m_queue->events.empty())
        return false;
    event = std::move(m_queue->events.front());
    m_queue->events.pop_front();
    if (m_queue->events.empty())
        m_queue->waiting.Reset();
    return true;
}

std::unique_ptr<CWin32HidMonitor> MakeWin32HidMonitor()
{
    try {
        auto monitor = std::make_unique<CWin32HidMonitor>();
        if (monitor->Ready())
            return monitor;
    } catch (const std::exception&) {
        // No event object or no thread to be had: the link works on without
        // noticing unplugging, as without a monitor.
    }
    return nullptr;
}

}  // namespace links

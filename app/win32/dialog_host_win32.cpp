#include "app/win32/dialog_host_win32.h"

#include "app/dialog_template.h"
#include "app/vexlo_dlg.h"
#include "app/win32/file_dialogs_win32.h"
#include "app/win32/log_box_win32.h"
#include "app/win32/recent_folder_win32.h"
#include "platform/notify.h"
#include "platform/utf8_path.h"

#include <dbt.h>
#include <richedit.h>
#include <windowsx.h>

#include <algorithm>

namespace win32 {

// The notifications are Windows messages of these numbers.
static_assert(platform::WM_BOOT_RESPONSE == WM_USER + 1 && platform::WM_BOOT_NORESPONSE == WM_USER + 2);
static_assert(platform::kDeviceArrival == DBT_DEVICEARRIVAL && platform::kDeviceRemoveComplete == DBT_DEVICEREMOVECOMPLETE);

class CWin32DialogHost::CModalScope {
public:
    explicit CModalScope(int& count) : m_count(count) { ++m_count; }
    ~CModalScope() { --m_count; }
    CModalScope(const CModalScope&) = delete;
    CModalScope& operator=(const CModalScope&) = delete;

private:
    int& m_count;
};

namespace {

// The About box: OK and Escape end it; it opens centred over its owner.
INT_PTR CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        RECT owner{};
        RECT box{};
        if (HWND parent = ::GetWindow(window, GW_OWNER); parent && ::GetWindowRect(parent, &owner) &&
                                                          ::GetWindowRect(window, &box)) {
            const int x = owner.left + ((owner.right - owner.left) - (box.right - box.left)) / 2;
            const int y = owner.top + ((owner.bottom - owner.top) - (box.bottom - box.top)) / 2;
            ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(window, LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

// The text of a string resource; empty when there is none.
std::wstring LoadText(HINSTANCE instance, UINT id)
{
    const wchar_t* text = nullptr;
    // A length of 0 asks for a pointer to the resource itself.
    const int length = ::LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 && text ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

}  // namespace

CWin32DialogHost::CWin32DialogHost(HINSTANCE instance)
    : m_instance(instance),
      m_template(dlg::MainDialogTemplate(), res::IDR_MAINFRAME),
      m_aboutTemplate(dlg::AboutDialogTemplate(), res::IDR_MAINFRAME),
      m_dropTarget([this](const std::vector<std::string>& paths) { return WouldTakeDrop(paths); },
                   [this](const std::vector<std::string>& paths) { PostDrop(paths); })
{
    // Icon 136 in Windows' standard sizes; shared icons are the system's to free.
    m_icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(res::IDR_MAINFRAME), IMAGE_ICON,
                                             ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    m_smallIcon =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(res::IDR_MAINFRAME), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

CWin32DialogHost::~CWin32DialogHost()
{
    Destroy();
}

INT_PTR CWin32DialogHost::DoModal(CVexloDlg& behaviour, const LaunchOptions& options)
{
    m_behaviour = &behaviour;
    m_options = options;
    // No owner: the dialog is the program's main window.
    const INT_PTR result = ::DialogBoxIndirectParamW(m_instance, m_template.Get(), nullptr, DialogProc,
                                                     reinterpret_cast<LPARAM>(this));
    m_behaviour = nullptr;
    return result;
}

HWND CWin32DialogHost::Create(CVexloDlg& behaviour, const LaunchOptions& options)
{
    m_behaviour = &behaviour;
    m_options = options;
    return ::CreateDialogIndirectParamW(m_instance, m_template.Get(), nullptr, DialogProc,
                                        reinterpret_cast<LPARAM>(this));
}

void CWin32DialogHost::Destroy()
{
    if (HWND window = m_window)
        ::DestroyWindow(window);
}

INT_PTR CALLBACK CWin32DialogHost::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* host = reinterpret_cast<CWin32DialogHost*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        host->OnInitDialog(window);
        // Windows chooses the first focus control.
        return TRUE;
    }
    auto* host = reinterpret_cast<CWin32DialogHost*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (!host || !host->m_behaviour)
        return FALSE;
    return host->OnMessage(message, wParam, lParam);
}

INT_PTR CWin32DialogHost::Result(LRESULT value)
{
    ::SetWindowLongPtrW(m_window, DWLP_MSGRESULT, value);
    return TRUE;
}

INT_PTR CWin32DialogHost::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    CVexloDlg& dlg = *m_behaviour;
    switch (message) {
    case WM_COMMAND:
        // Clicks of buttons and check boxes, and the dialog's OK (Enter) and
        // Cancel (Escape, the close box, the window menu's Close), bound by
        // control id. The notifications of edit fields and combo boxes
        // (focus, changes) have codes of their own and pass.
        if (HIWORD(wParam) == BN_CLICKED)
            return dlg.OnCommand(LOWORD(wParam)) ? TRUE : FALSE;
        return FALSE;
    case WM_SYSCOMMAND:
        // The About item; the system's own commands go on to the default.
        return dlg.OnSysCommand(static_cast<unsigned>(wParam)) ? TRUE : FALSE;
    case WM_PAINT:
        return PaintIcon() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_icon);
    case WM_TIMER:
        dlg.OnTimer(static_cast<unsigned>(wParam));
        return TRUE;
    case platform::WM_BOOT_RESPONSE:
    case platform::WM_BOOT_NORESPONSE: {
        // The payload is this notification's own copy; it goes with it.
        const std::unique_ptr<dlg::NotificationPayload> payload(reinterpret_cast<dlg::NotificationPayload*>(lParam));
        if (payload)
            dlg.OnNotification(message, static_cast<std::uint32_t>(wParam), *payload);
        return Result(1);
    }
    case CWin32MessageSink::kShowMessage:
        m_messages.HandleShowMessage(lParam);
        return TRUE;
    case WM_DEVICECHANGE:
        dlg.OnDeviceChange(static_cast<std::uint32_t>(wParam), DeviceChangeName(wParam, lParam));
        return Result(TRUE);
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case kLoadDropped:
        OnLoadDropped();
        return TRUE;
    case WM_CONTEXTMENU:
        OnContextMenu(reinterpret_cast<HWND>(wParam), lParam);
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        return TRUE;
    default:
        return FALSE;
    }
}

void CWin32DialogHost::OnInitDialog(HWND window)
{
    m_window = window;
    m_messages.SetOwner(window);
    m_messages.SetWindowThread(::GetCurrentThreadId());

    // A peer for every control, paired with its template item: the dialog
    // manager creates the controls in template order, so the children come
    // in that order too (ids alone cannot tell the items without one apart).
    m_peers.clear();
    m_controls.clear();
    m_peersById.clear();
    HWND child = ::GetWindow(window, GW_CHILD);
    for (const dlg::DialogItem& item : dlg::MainDialogTemplate().items) {
        CWin32ControlPeer* peer = nullptr;
        if (child && ::GetDlgCtrlID(child) == item.id) {
            if (item.id == res::IDC_LOG)
                m_peers.push_back(std::make_unique<CWin32LogBox>(child));
            else
                m_peers.push_back(std::make_unique<CWin32ControlPeer>(child, item.kind));
            peer = m_peers.back().get();
            if (item.id != res::IDC_STATIC)
                m_peersById[item.id] = peer;
            child = ::GetWindow(child, GW_HWNDNEXT);
        }
        m_controls.push_back({&item, peer});
    }

    AddAboutItem();
    SetIcons();
    // A .hex file dragged from Explorer loads as Load Hex File does; while
    // the window would refuse it, the drag shows the no-drop cursor. Without
    // OLE (a thread already in another apartment) the drop alone is taken.
    m_oleReady = SUCCEEDED(::OleInitialize(nullptr));
    if (!m_oleReady || !m_dropTarget.Register(window))
        ::DragAcceptFiles(window, TRUE);

    m_behaviour->OnInitDialog();
    m_behaviour->ApplyLaunchOptions(m_options);
    CenterOnWorkArea();
}

void CWin32DialogHost::AddAboutItem()
{
    HMENU menu = ::GetSystemMenu(m_window, FALSE);
    if (!menu)
        return;
    const std::wstring about = LoadText(m_instance, res::IDS_ABOUTBOX);
    if (about.empty())
        return;
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, res::IDM_ABOUTBOX, about.c_str());
}

void CWin32DialogHost::SetIcons()
{
    // The large one first: the task switcher's, then the title bar's.
    ::SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    ::SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon ? m_smallIcon : m_icon));
}

bool CWin32DialogHost::PaintIcon()
{
    // Only while minimised, where a window of the old shell shows its
    // client area as the icon; otherwise the dialog paints itself.
    if (!::IsIconic(m_window))
        return false;
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(m_window, &paint);
    ::SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT client{};
    ::GetClientRect(m_window, &client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    ::DrawIcon(dc, x, y, m_icon);
    ::EndPaint(m_window, &paint);
    return true;
}

void CWin32DialogHost::CenterOnWorkArea()
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!::GetMonitorInfoW(::MonitorFromWindow(m_window, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return;
    RECT frame{};
    ::GetWindowRect(m_window, &frame);
    const RECT& area = monitor.rcWork;
    const int x = area.left + ((area.right - area.left) - (frame.right - frame.left)) / 2;
    const int y = area.top + ((area.bottom - area.top) - (frame.bottom - frame.top)) / 2;
    ::SetWindowPos(m_window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWin32DialogHost::OnDestroy()
{
    // The behaviour stops the worker first: after that nothing is posted,
    // and what was posted before can be collected.
    m_behaviour->OnDestroy();
    StopWatchingDeviceChanges();
    m_dropTarget.Revoke();
    m_droppedPaths.clear();  // its load message goes with the window
    ::DragAcceptFiles(m_window, FALSE);
    if (m_oleReady)
        ::OleUninitialize();
    m_oleReady = false;
    DropQueuedMessages();
    m_messages.SetOwner(nullptr);
    m_peersById.clear();
    m_controls.clear();
    m_peers.clear();
    m_window = nullptr;
}

void CWin32DialogHost::DropQueuedMessages()
{
    MSG message{};
    while (::PeekMessageW(&message, m_window, platform::WM_BOOT_RESPONSE, platform::WM_BOOT_NORESPONSE, PM_REMOVE))
        delete reinterpret_cast<dlg::NotificationPayload*>(message.lParam);
    while (::PeekMessageW(&message, m_window, CWin32MessageSink::kShowMessage, CWin32MessageSink::kShowMessage,
                          PM_REMOVE))
        delete reinterpret_cast<CWin32MessageSink::ShownLater*>(message.lParam);
}

dlg::IControlPeer* CWin32DialogHost::ControlPeer(int id)
{
    const auto found = m_peersById.find(id);
    return found == m_peersById.end() ? nullptr : found->second;
}

std::vector<dlg::TemplateControl> CWin32DialogHost::TemplateControls()
{
    return m_controls;
}

void CWin32DialogHost::SetTimer(unsigned id, unsigned periodMs)
{
    // Setting a timer of the same id again replaces it.
    ::SetTimer(m_window, id, periodMs, nullptr);
}

void CWin32DialogHost::KillTimer(unsigned id)
{
    ::KillTimer(m_window, id);
}

bool CWin32DialogHost::PostNotification(std::uint32_t message, std::uint32_t wParam,
                                        std::unique_ptr<dlg::NotificationPayload> payload)
{
    // The worker's thread: the payload travels as the message's lParam and
    // belongs to the message from here; the window deletes it when it
    // handles the message or when it closes with the message still queued.
    HWND window = m_window;
    if (!window)
        return false;
    if (!::PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(payload.get())))
        return false;  // the queue is full or the window gone: the payload goes here
    payload.release();
    return true;
}

std::optional<std::string> CWin32DialogHost::ChooseOpenFile(const std::string& filter)
{
    CModalScope modal(m_modalWindows);
    return win32::ChooseOpenFile(m_window, filter, RememberedFolder(dlg::RecentFolder::Image));
}

std::optional<std::string> CWin32DialogHost::ChooseSaveLogFile(const std::string& suggestedName)
{
    CModalScope modal(m_modalWindows);
    // The folder of the last log saved; the first log goes to Documents.
    std::wstring folder = RememberedFolder(dlg::RecentFolder::Log);
    if (folder.empty())
        folder = DocumentsFolder();
    return ChooseSaveFile(m_window, suggestedName, folder);
}

void CWin32DialogHost::RememberFolderOf(dlg::RecentFolder kind, const std::string& filePath)
{
    win32::RememberFolderOf(kind, filePath);
}

void CWin32DialogHost::ShowAboutBox()
{
    CModalScope modal(m_modalWindows);
    ::DialogBoxIndirectParamW(m_instance, m_aboutTemplate.Get(), m_window, AboutProc, 0);
}

void CWin32DialogHost::WatchDeviceChanges(platform::WaitHandle)
{
    // Windows tells the dialog itself: WM_DEVICECHANGE for HID interfaces.
    m_deviceWatch.Start(m_window);
}

void CWin32DialogHost::StopWatchingDeviceChanges()
{
    m_deviceWatch.Stop();
}

bool CWin32DialogHost::IsModalWindowOpen() const
{
    return m_modalWindows > 0 || m_messages.IsOpen();
}

void CWin32DialogHost::EndDialog(int result)
{
    ::EndDialog(m_window, result);
}

std::string CWin32DialogHost::DeviceChangeName(WPARAM event, LPARAM data) const
{
    // Only an arrival and a completed removal of our registration carry a
    // broadcast header in lParam. Any program may broadcast WM_DEVICECHANGE
    // with other codes, and their lParam is no pointer of ours to read.
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return {};
    return m_deviceWatch.InterfaceName(data);
}

void CWin32DialogHost::OnDropFiles(HDROP drop)
{
    const std::vector<std::string> paths = DroppedPaths(drop);
    ::DragFinish(drop);
    TakeDrop(paths);
}

bool CWin32DialogHost::WouldTakeDrop(const std::vector<std::string>& paths) const
{
    return m_behaviour && m_behaviour->CanTakeDrop() && CVexloDlg::DroppedHexFile(paths);
}

void CWin32DialogHost::TakeDrop(const std::vector<std::string>& paths)
{
    if (!WouldTakeDrop(paths))
        return;
    m_behaviour->OnDropHexFile(*CVexloDlg::DroppedHexFile(paths));
}

void CWin32DialogHost::PostDrop(const std::vector<std::string>& paths)
{
    // A second drop before the first one's load replaces it; one message
    // loads whatever was dropped last.
    const bool posted = !m_droppedPaths.empty();
    m_droppedPaths = paths;
    if (!posted && !::PostMessageW(m_window, kLoadDropped, 0, 0))
        m_droppedPaths.clear();  // the queue is full or the window gone: nothing is loaded
}

void CWin32DialogHost::OnLoadDropped()
{
    // Asked again: the window's state may have changed since the drop.
    const std::vector<std::string> paths = std::move(m_droppedPaths);
    m_droppedPaths.clear();
    TakeDrop(paths);
}

void CWin32DialogHost::OnContextMenu(HWND control, LPARAM at)
{
    const auto* log = static_cast<CWin32ControlPeer*>(ControlPeer(res::IDC_LOG));
    if (!log || control != log->Window())
        return;
    POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    if (point.x == -1 && point.y == -1) {
        // From the keyboard (Shift+F10, the menu key): at the box's corner.
        RECT box{};
        ::GetWindowRect(control, &box);
        point = {box.left + 8, box.top + 8};
    }
    // Copy needs selected text; the box's closing paragraph mark, which a
    // selection of everything takes in, is none.
    CHARRANGE selection{};
    ::SendMessageW(control, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    GETTEXTLENGTHEX count{};
    count.flags = GTL_PRECISE | GTL_NUMCHARS;
    count.codepage = 1200;
    const auto length = static_cast<LONG>(::SendMessageW(control, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&count), 0));
    const bool selected = std::min(selection.cpMax, length) > selection.cpMin;
    HMENU menu = ::CreatePopupMenu();
    ::AppendMenuW(menu, MF_STRING | (selected ? 0 : MF_GRAYED), kLogCopy, L"&Copy");
    ::AppendMenuW(menu, MF_STRING, kLogSelectAll, L"Select &All");
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // An empty log has nothing to save or clear.
    const UINT logItems = MF_STRING | (log->GetText().empty() ? MF_GRAYED : 0);
    ::AppendMenuW(menu, logItems, kLogSave, L"Save Log\u2026");
    ::AppendMenuW(menu, logItems, kLogClear, L"Clear Log");
    const std::wstring about = LoadText(m_instance, res::IDS_ABOUTBOX);
    if (!about.empty()) {
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(menu, MF_STRING, kLogAbout, about.c_str());
    }
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, 0, m_window, nullptr));
    ::DestroyMenu(menu);
    switch (chosen) {
    case kLogCopy:
        ::SendMessageW(control, WM_COPY, 0, 0);
        break;
    case kLogSelectAll:
        ::SendMessageW(control, EM_SETSEL, 0, -1);
        break;
    case kLogSave:
        m_behaviour->OnSaveLog();
        break;
    case kLogClear:
        m_behaviour->OnClearLog();
        break;
    case kLogAbout:
        m_behaviour->OnSysCommand(res::IDM_ABOUTBOX);
        break;
    default:
        break;  // dismissed
    }
}

}  // namespace win32

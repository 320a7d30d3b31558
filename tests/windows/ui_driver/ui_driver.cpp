// Drives a Win32 dialog of another process the way Windows UI tests do: it
// finds windows by caption, clicks controls by id (BM_CLICK), reads their
// text with WM_GETTEXT (which the system carries across processes, unlike
// GetWindowText) and their state, answers the common file dialogs and
// message boxes, and takes a picture of a window.
//
// One command per line on stdin, one answer line on stdout: "ok" with the
// value asked for, or "error" with the reason. Texts in commands and answers
// are UTF-8; in answers, backslash, CR, LF and tab are written \\ \r \n \t.
// Arguments are separated by tabs, so captions and paths may hold blanks.
//
//   find CAPTION MS                 the top-level window with this caption,
//                                   waited for up to MS; it becomes current
//   gone CAPTION MS                 waits until no window has the caption
//   text ID                         the text of the current window's control ID
//                                   (ID 0: the window's own caption)
//   enabled ID / visible ID / checked ID
//   progress ID                     a progress bar's position and maximum
//   defid                           the current dialog's default button
//   click ID                        BM_CLICK on a control that is enabled and shown
//   command ID                      WM_COMMAND ID posted to the current window
//   syscommand NUMBER               WM_SYSCOMMAND posted to the current window
//   key VK                          a key pressed in the current window's thread
//                                   (down and up posted to the focused control)
//   box CAPTION MS                  a message box: its text and default button
//   filename CAPTION PATH MS        types PATH into the file dialog's name field
//                                   and presses its OK button
//   shot FILE                       the current window as a 24-bit BMP
//   pid                             the process id of the current window
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HWND g_window = nullptr;

std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                          nullptr);
    return narrow;
}

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

void Answer(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

// The text of a window of any process: WM_GETTEXT, which the system
// marshals across processes (GetWindowText does not read another process's
// controls).
std::string TextOf(HWND window)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                          5000, &copied);
    text.resize(copied);
    return Utf8(text);
}

// A visible top-level window with this caption, of the dialog class when
// `dialogsOnly`; waited for up to `ms`.
HWND FindTopLevel(const std::wstring& caption, int ms, bool dialogsOnly = false)
{
    const DWORD end = ::GetTickCount() + static_cast<DWORD>(ms);
    for (;;) {
        HWND found = ::FindWindowW(dialogsOnly ? L"#32770" : nullptr, caption.c_str());
        if (found && ::IsWindowVisible(found))
            return found;
        if (static_cast<LONG>(::GetTickCount() - end) >= 0)
            return nullptr;
        ::Sleep(20);
    }
}

HWND Control(const std::string& id)
{
    if (!g_window)
        return nullptr;
    const int number = std::atoi(id.c_str());
    if (number == 0)
        return g_window;
    return ::GetDlgItem(g_window, number);
}

// Sends without waiting for the answer: a click whose handler opens a
// modal dialog would otherwise hold the driver until the dialog ends.
void Notify(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ::SendNotifyMessageW(window, message, wParam, lParam);
}

// The file dialog's name field: the combo box of the file name (cmb13) with
// its edit field, in the dialogs of Windows Vista and later, or the plain
// edit field (edt1) of the older ones.
HWND FileNameField(HWND dialog)
{
    if (HWND combo = ::GetDlgItem(dialog, 0x47C)) {
        if (HWND edit = ::FindWindowExW(combo, nullptr, L"Edit", nullptr))
            return edit;
        return combo;
    }
    return ::GetDlgItem(dialog, 0x480);
}

// The default button of a dialog: the push button drawn as the default
// (BS_DEFPUSHBUTTON), which Enter presses; else what DM_GETDEFID names
// (Wine's message boxes mark their default button only by its style);
// 0 for none.
int DefaultButton(HWND dialog)
{
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16] = {};
        ::GetClassNameW(child, name, 16);
        if (_wcsicmp(name, L"Button") == 0 && (::GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return ::GetDlgCtrlID(child);
    }
    const DWORD_PTR defId = ::SendMessageW(dialog, DM_GETDEFID, 0, 0);
    return HIWORD(defId) == DC_HASDEFID ? LOWORD(defId) : 0;
}

bool WriteBmp(const std::string& path, HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom row first, as a BMP file keeps it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    // The screen's pixels where the window is: PrintWindow would have the
    // window draw into a device context of this process, which a window of
    // another process cannot do under Wine. The window is raised first.
    ::SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::Sleep(200);
    ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD imageBytes = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
    file.bfSize = file.bfOffBits + imageBytes;
    bool written = false;
    if (std::FILE* out = ::_wfopen(Wide(path).c_str(), L"wb")) {
        written = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
                  std::fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, out) == 1 &&
                  std::fwrite(bits, 1, imageBytes, out) == imageBytes;
        written = std::fclose(out) == 0 && written;
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return written;
}

std::string Run(const std::vector<std::string>& args)
{
    const std::string& command = args[0];
    auto arg = [&](std::size_t i) -> std::string { return i < args.size() ? args[i] : std::string(); };
    auto number = [&](std::size_t i) { return std::atoi(arg(i).c_str()); };

    if (command == "find") {
        HWND found = FindTopLevel(Wide(arg(1)), number(2));
        if (!found)
            return "error no window \"" + arg(1) + "\"";
        g_window = found;
        return "ok";
    }
    if (command == "gone") {
        const DWORD end = ::GetTickCount() + static_cast<DWORD>(number(2));
        while (::FindWindowW(nullptr, Wide(arg(1)).c_str())) {
            if (static_cast<LONG>(::GetTickCount() - end) >= 0)
                return "error still there";
            ::Sleep(20);
        }
        return "ok";
    }
    if (command == "box") {
        HWND box = FindTopLevel(Wide(arg(1)), number(2), true);
        if (!box)
            return "error no message box \"" + arg(1) + "\"";
        g_window = box;
        // The message is the static text with id 0xFFFF (65535).
        HWND message = ::GetDlgItem(box, 0xFFFF);
        return "ok " + std::to_string(DefaultButton(box)) + "\t" + Escape(message ? TextOf(message) : std::string());
    }
    if (command == "filename") {
        HWND dialog = FindTopLevel(Wide(arg(1)), number(3), true);
        if (!dialog)
            return "error no file dialog \"" + arg(1) + "\"";
        HWND field = FileNameField(dialog);
        if (!field)
            return "error the file dialog has no name field";
        const std::wstring path = Wide(arg(2));
        ::SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
        Notify(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        return "ok";
    }
    if (!g_window || !::IsWindow(g_window))
        return "error no current window (find it first)";
    if (command == "pid") {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(g_window, &pid);
        return "ok " + std::to_string(pid);
    }
    if (command == "defid")
        return "ok " + std::to_string(DefaultButton(g_window));
    if (command == "command") {
        ::PostMessageW(g_window, WM_COMMAND, MAKEWPARAM(number(1), BN_CLICKED), 0);
        return "ok";
    }
    if (command == "syscommand") {
        ::PostMessageW(g_window, WM_SYSCOMMAND, static_cast<WPARAM>(std::strtoul(arg(1).c_str(), nullptr, 0)), 0);
        return "ok";
    }
    if (command == "key") {
        GUITHREADINFO thread{};
        thread.cbSize = sizeof(thread);
        const DWORD threadId = ::GetWindowThreadProcessId(g_window, nullptr);
        HWND target = ::GetGUIThreadInfo(threadId, &thread) && thread.hwndFocus ? thread.hwndFocus : g_window;
        const auto key = static_cast<WPARAM>(number(1));
        ::PostMessageW(target, WM_KEYDOWN, key, 1);
        ::PostMessageW(target, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
        return "ok";
    }
    if (command == "shot") {
        return WriteBmp(arg(1), g_window) ? "ok" : "error the picture could not be written";
    }
    HWND control = Control(arg(1));
    if (!control)
        return "error no control " + arg(1);
    if (command == "text")
        return "ok " + Escape(TextOf(control));
    if (command == "enabled")
        return ::IsWindowEnabled(control) ? "ok 1" : "ok 0";
    if (command == "visible")
        return ::IsWindowVisible(control) ? "ok 1" : "ok 0";
    if (command == "progress") {
        // Both answers are numbers, which come back across processes.
        const LRESULT position = ::SendMessageW(control, PBM_GETPOS, 0, 0);
        const LRESULT maximum = ::SendMessageW(control, PBM_GETRANGE, FALSE, 0);
        return "ok " + std::to_string(position) + " " + std::to_string(maximum);
    }
    if (command == "checked")
        return "ok " + std::to_string(::SendMessageW(control, BM_GETCHECK, 0, 0));
    if (command == "click") {
        // As a user can: only what is shown and enabled.
        if (!::IsWindowVisible(control))
            return "error control " + arg(1) + " is hidden";
        if (!::IsWindowEnabled(control))
            return "error control " + arg(1) + " is disabled";
        Notify(control, BM_CLICK, 0, 0);
        return "ok";
    }
    return "error unknown command " + command;
}

}  // namespace

int main()
{
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty())
            continue;
        if (line == "quit")
            break;
        Answer(Run(Split(line)));
    }
    return 0;
}

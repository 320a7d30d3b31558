#include "app/win32/message_box_win32.h"

#include "platform/utf8_path.h"

#include <cstdio>
#include <memory>

namespace win32 {
namespace {

UINT IconStyle(platform::MessageIcon icon)
{
    switch (icon) {
    case platform::MessageIcon::Error:
        return MB_ICONERROR;
    case platform::MessageIcon::Question:
        return MB_ICONQUESTION;
    case platform::MessageIcon::Information:
        return MB_ICONINFORMATION;
    case platform::MessageIcon::None:
        break;
    }
    return 0;
}

}  // namespace

void CWin32MessageSink::Show(const std::string& text, const std::string& caption, platform::MessageIcon icon)
{
    if (m_windowThread != 0 && ::GetCurrentThreadId() != m_windowThread) {
        // Not on the window's thread: the box would stop this thread until
        // it is read. The dialog shows it on its own thread instead.
        auto later = std::make_unique<ShownLater>(ShownLater{text, caption, icon});
        HWND owner = m_owner;
        if (owner && ::PostMessageW(owner, kShowMessage, 0, reinterpret_cast<LPARAM>(later.get()))) {
            later.release();  // the dialog owns it now
            return;
        }
        std::fprintf(stderr, "%s: %s\n", caption.empty() ? "Error" : caption.c_str(), text.c_str());
        return;
    }
    const std::wstring body = platform::Utf8ToWide(text);
    const std::wstring title = platform::Utf8ToWide(caption);
    // No owner: a box without a caption of its own is titled "Error".
    ++m_open;
    ::MessageBoxW(nullptr, body.c_str(), caption.empty() ? nullptr : title.c_str(),
                  MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | IconStyle(icon));
    --m_open;
}

bool CWin32MessageSink::AskYesNo(const std::string& text, const std::string& caption, bool defaultYes)
{
    if (m_windowThread != 0 && ::GetCurrentThreadId() != m_windowThread)
        return false;  // nobody can answer here without stopping that thread
    const std::wstring body = platform::Utf8ToWide(text);
    const std::wstring title = platform::Utf8ToWide(caption);
    ++m_open;
    const int answer = ::MessageBoxW(m_owner, body.c_str(), title.c_str(),
                                     MB_YESNO | MB_ICONQUESTION | (defaultYes ? MB_DEFBUTTON1 : MB_DEFBUTTON2));
    --m_open;
    return answer == IDYES;
}

void CWin32MessageSink::HandleShowMessage(LPARAM lParam)
{
    const std::unique_ptr<ShownLater> later(reinterpret_cast<ShownLater*>(lParam));
    if (later)
        Show(later->text, later->caption, later->icon);
}

}  // namespace win32

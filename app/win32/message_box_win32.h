// The window's message boxes and questions (MessageBoxW). A message that
// reports a failure has no owner window, as the links show theirs; it is
// task-modal all the same, so the dialog takes no click while the box is
// up (a second Connect while the first one's box still waits would close
// the link under it). A question is owned by the dialog, with the answer
// Enter gives as its default button.
#pragma once
#include "app/win32/windows_api.h"
#include "platform/message_sink.h"

#include <atomic>

namespace win32 {

class CWin32MessageSink final : public platform::IMessageSink {
public:
    // The dialog that owns the questions; nullptr before it exists and after
    // it is gone (the questions are ownerless then).
    void SetOwner(HWND owner) { m_owner = owner; }
    // The thread whose boxes are shown at once; a message from any other
    // thread goes to the owner as kShowMessage and is shown on its thread.
    void SetWindowThread(DWORD threadId) { m_windowThread = threadId; }

    void Show(const std::string& text, const std::string& caption, platform::MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption, bool defaultYes) override;

    // Whether one of these boxes is open now.
    bool IsOpen() const { return m_open > 0; }

    // A message from another thread, posted to the owner: lParam owns a
    // ShownLater, which HandleShowMessage shows and deletes.
    static constexpr UINT kShowMessage = WM_APP + 1;
    struct ShownLater {
        std::string text;
        std::string caption;
        platform::MessageIcon icon;
    };
    void HandleShowMessage(LPARAM lParam);

private:
    std::atomic<HWND> m_owner{nullptr};
    std::atomic<DWORD> m_windowThread{0};
    std::atomic<int> m_open{0};
};

}  // namespace win32

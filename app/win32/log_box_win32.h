// The log box on Windows: a read-only RichEdit that keeps the exact text
// the behaviour gave it (CR LF line ends, a lone LF where a line carries
// one) and shows every line end as a line break. Lines that end an
// operation are green, failures red (app/log_line_tone.h); the text itself
// is unchanged, so Copy, WM_GETTEXT and Save Log give it plain.
#pragma once
#include "app/win32/control_peer_win32.h"

#include <string>

namespace win32 {

class CWin32LogBox final : public CWin32ControlPeer {
public:
    explicit CWin32LogBox(HWND window);

    void SetText(const std::string& text) override;
    std::string GetText() const override { return m_text; }
    void ScrollToEnd() override;

    // The colours of the outcome lines on a light background, as the Linux
    // window has them; lighter shades on a dark one (a dark or
    // high-contrast theme), so that both stay readable.
    static constexpr COLORREF kSuccessColour = RGB(0x1B, 0x7A, 0x2E);
    static constexpr COLORREF kFailureColour = RGB(0xC6, 0x28, 0x28);
    static constexpr COLORREF kSuccessColourOnDark = RGB(0x81, 0xC7, 0x84);
    static constexpr COLORREF kFailureColourOnDark = RGB(0xEF, 0x9A, 0x9A);

private:
    // Adds `text` (whole lines) after what the box shows, each line in its
    // colour.
    void AppendLines(const std::string& text);
    // An empty selection after the last character.
    void MoveCaretToEnd();

    std::string m_text;
};

}  // namespace win32

// The UI driver's test dialog (ui_driver_test.py drives it): a modal
// dialog whose controls answer clicks and typing in labels the driver can
// read, a question box with No as its default, an error box without an
// owner, the open-file dialog, and the exit question on Escape and the
// close box.
#include <windows.h>
#include <commdlg.h>

#include <string>

#include "fixture_ids.h"

namespace {

int g_clicks = 0;

void Show(HWND dialog, int id, const std::wstring& text)
{
    ::SetDlgItemTextW(dialog, id, text.c_str());
}

std::wstring TextOf(HWND dialog, int id)
{
    wchar_t text[1024];
    ::GetDlgItemTextW(dialog, id, text, static_cast<int>(std::size(text)));
    return text;
}

void ChooseFile(HWND dialog)
{
    wchar_t path[MAX_PATH] = L"";
    OPENFILENAMEW choice{};
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = dialog;
    choice.lpstrFilter = L"Hex File (*.hex)\0*.hex\0";
    choice.lpstrFile = path;
    choice.nMaxFile = MAX_PATH;
    choice.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    Show(dialog, IDC_FILE, ::GetOpenFileNameW(&choice) ? std::wstring(L"File: ") + path : L"File: cancelled");
}

INT_PTR CALLBACK FixtureProc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        Show(dialog, IDC_ESCAPES, L"say \"hi\"\r\nC:\\fw\tx \u00fc\u2713");
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDC_COUNT:
            Show(dialog, IDC_CLICKS, L"Clicks: " + std::to_wstring(++g_clicks));
            return TRUE;
        case IDC_INPUT:
            if (HIWORD(wparam) == EN_CHANGE)
                Show(dialog, IDC_ECHO, L"Echo: " + TextOf(dialog, IDC_INPUT));
            return TRUE;
        case IDC_ASK: {
            const int answer = ::MessageBoxW(dialog, L"Continue the test?", L"Question",
                                             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
            Show(dialog, IDC_ANSWER, answer == IDYES ? L"Answer: Yes" : answer == IDNO ? L"Answer: No" : L"Answer: ?");
            return TRUE;
        }
        case IDC_OPEN:
            ChooseFile(dialog);
            return TRUE;
        case IDC_ERROR:
            // No owner and no caption of its own: Windows' "Error".
            ::MessageBoxW(nullptr, L"Not able to open com port!", nullptr, MB_OK | MB_ICONERROR);
            return TRUE;
        case IDC_SLOW:
            ::Sleep(1500);
            Show(dialog, IDC_SLOW_DONE, L"Slow: done");
            return TRUE;
        case IDCANCEL:
            if (::MessageBoxW(dialog, L"Confirm Exit?", L"Exit", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
                ::EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    case WM_CLOSE:
        ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_FIXTURE), nullptr, FixtureProc, 0) == IDCANCEL ? 0 : 1;
}

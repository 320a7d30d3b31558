/*
 * Runs the system's modal Open and Save dialogs and hands the chosen path back as UTF-8. Both
 * callers fill an OPENFILENAMEW that only points at local buffers, so those must live until the
 * call returns. The Open path builds its filter text from a description first, while Save uses a
 * fixed one.
 */
#include "app/win32/file_dialogs_win32.h"

#include "platform/utf8_path.h"

#include <commdlg.h>

#include <vector>

namespace win32 {
namespace {

// Long enough for any path Windows accepts (\\?\ paths included).
constexpr DWORD kPathCapacity = 32768;

}  // namespace

std::wstring CommonDialogFilter(const std::string& filter)
{
    std::wstring patterns = L"*.*";
    const std::size_t open = filter.rfind('(');
    const std::size_t close = filter.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open + 1)
        patterns = platform::Utf8ToWide(filter.substr(open + 1, close - open - 1));
    // Several patterns are separated by ';' in the dialog's filter, by
    // blanks in the description's form.
    for (wchar_t& c : patterns)
        if (c == L' ')
            c = L';';
    std::wstring text = platform::Utf8ToWide(filter);
    text += L'\0';
    text += patterns;
    text += L'\0';
    return text;  // the closing second NUL is the string's own terminator
}

std::optional<std::string> ChooseOpenFile(HWND owner, const std::string& filter, const std::wstring& folder)
{
    const std::wstring filterText = CommonDialogFilter(filter);
    // Zeroed, since the dialog reads this buffer too: a leading NUL means that no file name is
    // proposed.
    std::vector<wchar_t> path(kPathCapacity, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filterText.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathCapacity;
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    // The program's current folder stays where it was.
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // A cancelled dialog and a failed one both end here and look the same to the caller.
    if (!::GetOpenFileNameW(&dialog))
        return std::nullopt;
    return platform::WideToUtf8(path.data());
}

std::optional<std::string> ChooseSaveFile(HWND owner, const std::string& suggestedName, const std::wstring& folder)
{
    static constexpr wchar_t kFilter[] = L"Text File (*.txt)\0*.txt\0All Files (*.*)\0*.*\0";
    std::vector<wchar_t> path(kPathCapacity, L'\0');
    const std::wstring name = platform::Utf8ToWide(suggestedName);
    // copy() writes no terminator; stopping one short leaves the buffer's last zero in place, so
    // an overlong name is cut.
    name.copy(path.data(), kPathCapacity - 1);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = kFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathCapacity;
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = L"Save Log";
    // Added when the typed name has no extension: "run1" comes back as "run1.txt".
    dialog.lpstrDefExt = L"txt";
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameW(&dialog))
        return std::nullopt;
    return platform::WideToUtf8(path.data());
}

}  // namespace win32

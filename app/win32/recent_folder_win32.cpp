/*
 * Keeps one folder per kind of file in the current user's registry, and finds the Documents folder
 * through the shell. A chosen file's path is made absolute and cut to its folder before it is
 * stored. Reading it back checks that the folder still exists, and an empty string stands for no
 * usable folder.
 */
#include "app/win32/recent_folder_win32.h"

#include "app/win32/windows_api.h"
#include "platform/utf8_path.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace win32 {
namespace {

const wchar_t* ValueOf(dlg::RecentFolder kind)
{
    return kind == dlg::RecentFolder::Image ? L"ImageFolder" : L"LogFolder";
}

}  // namespace

std::wstring RememberedFolder(dlg::RecentFolder kind)
{
    // The first call asks only for the size in bytes, the second reads the text and sets the size
    // really used.
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, ValueOf(kind), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return {};
    std::wstring folder(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, ValueOf(kind), RRF_RT_REG_SZ, nullptr, folder.data(),
                       &bytes) != ERROR_SUCCESS)
        return {};
    folder.resize(bytes / sizeof(wchar_t));
    // The size counts the terminator: "C:\Hex" is 14 bytes, so 7 characters, and 6 once the NUL is
    // gone.
    while (!folder.empty() && folder.back() == L'\0')
        folder.pop_back();
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return folder;
}

std::wstring DocumentsFolder()
{
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path)) && path)
        folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

bool RememberFolderOf(dlg::RecentFolder kind, const std::string& filePath)
{
    // The full path first: a name relative to the current folder would mean
    // another folder once the program starts elsewhere.
    const std::wstring path = platform::Utf8ToWide(filePath);
    // This length includes the NUL, whereas the second call returns it without; a result not below
    // the length means the buffer was too small.
    const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return false;
    std::wstring full(length, L'\0');
    wchar_t* name = nullptr;
    const DWORD written = ::GetFullPathNameW(path.c_str(), length, full.data(), &name);
    // No name is set when the path ends in a separator, so a bare folder is refused.
    if (written == 0 || written >= length || !name)
        return false;
    // The folder: everything before the file's name, without the separator
    // unless it is a drive's root ("C:\").
    std::wstring folder(full.data(), static_cast<std::size_t>(name - full.data()));
    // "C:\logs\run.txt" leaves "C:\logs", while "C:\run.txt" keeps "C:\", as "C:" alone would mean
    // that drive's current folder.
    if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    const auto bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, ValueOf(kind), REG_SZ, folder.c_str(), bytes) ==
           ERROR_SUCCESS;
}

}  // namespace win32

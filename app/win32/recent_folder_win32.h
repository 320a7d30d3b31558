// The folders the file dialogs open in, remembered per user the Windows
// way: under HKEY_CURRENT_USER\Software\Orvik\Vexlo, the values
// "ImageFolder" (the folder of the last image loaded) and "LogFolder" (that
// of the last log saved), as REG_SZ.
#pragma once
#include "app/dialog_host.h"

#include <string>

namespace win32 {

inline constexpr const wchar_t* kSettingsKey = L"Software\\Orvik\\Vexlo";

// The folder remembered for `kind`, as UTF-16 for the file dialog; empty
// when none is, or when it is no longer a folder (removed, a drive gone).
std::wstring RememberedFolder(dlg::RecentFolder kind);
// The user's Documents folder, where a first log is saved; empty when
// Windows names none.
std::wstring DocumentsFolder();
// Remembers the folder that holds `filePath` (UTF-8). False when the
// registry refused it; the dialogs then open where Windows chooses.
bool RememberFolderOf(dlg::RecentFolder kind, const std::string& filePath);

}  // namespace win32

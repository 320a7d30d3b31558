// The common file dialogs of the window: Open for Load Hex File and Save As
// for Save Log…, each opened in its remembered folder, owned by the dialog.
#pragma once
#include "app/win32/windows_api.h"

#include <optional>
#include <string>

namespace win32 {

// The filter text of the common dialogs ("Hex File (*.hex)\0*.hex\0\0")
// for a filter in the "Description (*.ext)" form; the patterns are those in
// the parentheses ("*.*" when there are none).
std::wstring CommonDialogFilter(const std::string& filter);

// An existing file chosen in the Open dialog; nothing when cancelled.
std::optional<std::string> ChooseOpenFile(HWND owner, const std::string& filter, const std::wstring& folder);
// A file name for Save Log…: a text file, `suggestedName` proposed in
// `folder`; Windows asks before an existing file is replaced. Nothing when
// cancelled.
std::optional<std::string> ChooseSaveFile(HWND owner, const std::string& suggestedName, const std::wstring& folder);

}  // namespace win32

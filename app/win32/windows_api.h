// <windows.h> for the window's Win32 files. The window's resource numbers
// come first: <windows.h> defines IDOK and IDCANCEL as macros, which would
// rewrite the declarations of res::IDOK and res::IDCANCEL if it came first.
// After it, IDOK and IDCANCEL are the system's macros, of the same values.
#pragma once
#include "app/resource_ids.h"

#include <windows.h>

static_assert(IDOK == 1 && IDCANCEL == 2, "the dialog's OK and Cancel commands");

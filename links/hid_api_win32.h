// Windows' HID library (HID.DLL) as C++ sees it: MinGW-w64's headers for it
// declare its functions without C linkage, so they are included here
// inside extern "C", once for every file that calls them.
#pragma once
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

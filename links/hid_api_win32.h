// Windows' HID library as the links use it: the functions of HID.DLL, loaded
// from the system folder at run time (platform/system_library_win32.h),
// since HID.DLL is not one of Windows' KnownDLLs and an imported one would
// be searched for beside the program first. MinGW-w64's headers for it
// declare its functions without C linkage, so they are included here inside
// extern "C", once for every file that calls them.
#pragma once
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

namespace links {

struct HidFunctions {
    decltype(&::HidD_GetHidGuid) GetHidGuid;
    decltype(&::HidD_GetAttributes) GetAttributes;
    decltype(&::HidD_GetProductString) GetProductString;
    decltype(&::HidD_GetSerialNumberString) GetSerialNumberString;
    decltype(&::HidD_GetManufacturerString) GetManufacturerString;
    decltype(&::HidD_GetPreparsedData) GetPreparsedData;
    decltype(&::HidD_FreePreparsedData) FreePreparsedData;
    decltype(&::HidP_GetCaps) GetCaps;
};

// HID.DLL's functions, every one present (a program checks them at its
// start: platform/system_libraries.h).
const HidFunctions& Hid();

}  // namespace links

/*
 * Binds the HID.DLL functions into one table, which Hid() hands to the rest of the links code.
 */
#include "links/hid_api_win32.h"
#include "platform/system_library_win32.h"

namespace links {
namespace {

// A member added to HidFunctions needs its own line here, with the name as HID.DLL exports it.
platform::CSystemLibrary<HidFunctions> s_hid(L"HID.DLL", [](platform::CFunctionBinder& bind, HidFunctions& f) {
    bind(f.GetHidGuid, "HidD_GetHidGuid");
    bind(f.GetAttributes, "HidD_GetAttributes");
    bind(f.GetProductString, "HidD_GetProductString");
    bind(f.GetSerialNumberString, "HidD_GetSerialNumberString");
    bind(f.GetManufacturerString, "HidD_GetManufacturerString");
    bind(f.GetPreparsedData, "HidD_GetPreparsedData");
    bind(f.FreePreparsedData, "HidD_FreePreparsedData");
    bind(f.GetCaps, "HidP_GetCaps");
});

}  // namespace

const HidFunctions& Hid() { return s_hid.Get(); }

}  // namespace links

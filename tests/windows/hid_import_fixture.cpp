// Imports HID.DLL, a DLL of Windows that is not one of its KnownDLLs: the
// program the KnownDLLs check must refuse (tests/windows/CMakeLists.txt).
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

int main()
{
    GUID hidClass;
    ::HidD_GetHidGuid(&hidClass);
    return hidClass.Data1 != 0 ? 0 : 1;
}

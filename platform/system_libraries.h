// The DLLs a program loads at run time, prepared before it does anything
// else. On Windows the search for DLLs is restricted to the system folder
// (SetDefaultDllDirectories), so that no later load, the program's own or
// one a system DLL makes, looks into the folder the program was unpacked
// into; then every DLL the program looks functions up in is loaded from the
// system folder (platform/system_library_win32.h). On Linux the system's
// loader and the packages' dependencies do this: nothing to do.
#pragma once
#include <string>

namespace platform {

// Call first thing in main. False, with the message for the user, when a
// DLL of Windows or one of its functions is missing: the program then
// tells it and ends, rather than meet a missing function later.
bool PrepareSystemLibraries(std::string& failure);

}  // namespace platform

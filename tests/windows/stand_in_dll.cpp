// A DLL planted beside a program under the name of a DLL of Windows
// (HID.DLL, WINMM.dll, bcrypt.dll, Msftedit.dll). Its exports, named in a
// .def file that tests/windows/CMakeLists.txt writes for each name, all lead
// to one stub that reports success and does nothing, as a hostile copy
// could. When any process loads it, it leaves a marker file beside itself,
// "<its file name>.loaded", holding the program's path: the test of the
// programs' DLL loading fails when a marker appears.
#include <windows.h>

namespace {

void LeaveMarker(HINSTANCE self)
{
    wchar_t path[MAX_PATH + 16];
    const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    lstrcatW(path, L".loaded");
    const HANDLE marker = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return;
    char program[MAX_PATH * 3];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    DWORD written = 0;
    WriteFile(marker, program, length, &written, nullptr);
    WriteFile(marker, "\r\n", 2, &written, nullptr);
    CloseHandle(marker);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        LeaveMarker(self);
    return TRUE;
}

// Every export: nothing done, 0 returned (STATUS_SUCCESS for CNG's
// functions, TIMERR_NOERROR for WINMM's, FALSE for HID.DLL's).
extern "C" __declspec(dllexport) LONG_PTR StandInExport() { return 0; }

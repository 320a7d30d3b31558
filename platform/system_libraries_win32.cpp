// The DLLs a program needs, from the system folder only.
#include "platform/system_libraries.h"
#include "platform/system_library_win32.h"
#include "platform/utf8_path.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace platform {
namespace {

// Every table linked into the program, registered before main.
std::vector<CSystemLibraryBase*>& Registered()
{
    static std::vector<CSystemLibraryBase*> libraries;
    return libraries;
}

// The tests' seam: the DLL or function named in VEXLO_TEST_WRONG_NAME is
// looked up under a wrong name, so that the tests see how a Windows without
// it is met. It can only make a lookup fail.
bool NamedForWrongLookup(const std::wstring& name)
{
    static const std::wstring wrong = [] {
        wchar_t value[256];
        const DWORD n = ::GetEnvironmentVariableW(L"VEXLO_TEST_WRONG_NAME", value, 256);
        return n > 0 && n < 256 ? std::wstring(value, n) : std::wstring();
    }();
    return !wrong.empty() && ::_wcsicmp(wrong.c_str(), name.c_str()) == 0;
}

HMODULE LoadFromSystemFolder(const wchar_t* dllName)
{
    const std::wstring name = NamedForWrongLookup(dllName) ? std::wstring(L"missing-") + dllName : dllName;
    return ::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::string DllFailure(const wchar_t* dllName, DWORD error)
{
    return "Windows' " + WideToUtf8(dllName) + " cannot be loaded from the system folder (" +
           SystemErrorText(error) + "); this part of Windows is needed.";
}

}  // namespace

FARPROC CFunctionBinder::Find(const char* name)
{
    const std::string wanted = NamedForWrongLookup(Utf8ToWide(name)) ? std::string(name) + "_missing" : name;
    FARPROC address = ::GetProcAddress(m_module, wanted.c_str());
    if (!address && m_failure.empty())
        m_failure = "Windows' " + WideToUtf8(m_dllName) + " has no function " + name +
                    "; Windows 10 or later is needed.";
    return address;
}

CSystemLibraryBase::CSystemLibraryBase(const wchar_t* dllName) : m_dllName(dllName)
{
    Registered().push_back(this);
}

const std::string& CSystemLibraryBase::Load()
{
    std::call_once(m_once, [this] {
        // Never freed: the functions are used until the process ends.
        const HMODULE module = LoadFromSystemFolder(m_dllName);
        if (!module) {
            m_failure = DllFailure(m_dllName, ::GetLastError());
            return;
        }
        CFunctionBinder bind(module, m_dllName);
        Bind(bind);
        m_failure = bind.Failure();
    });
    return m_failure;
}

void CSystemLibraryBase::Require()
{
    const std::string& failure = Load();
    if (failure.empty())
        return;
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    ::ExitProcess(1);
}

bool LoadSystemDll(const wchar_t* dllName, std::string& failure)
{
    if (LoadFromSystemFolder(dllName))
        return true;
    failure = DllFailure(dllName, ::GetLastError());
    return false;
}

bool PrepareSystemLibraries(std::string& failure)
{
    // From here on a DLL named without a path comes from the system folder
    // only, whoever loads it.
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        failure = "Windows refused to restrict the search for DLLs to the system folder (" +
                  SystemErrorText(::GetLastError()) + ").";
        return false;
    }
    for (CSystemLibraryBase* library : Registered()) {
        failure = library->Load();
        if (!failure.empty())
            return false;
    }
    return true;
}

}  // namespace platform

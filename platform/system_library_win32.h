// Windows: a DLL of the system loaded at run time from the system folder
// only, and the functions looked up in it as one typed table.
//
// Windows looks for a DLL named by its bare name in the program's own folder
// first, unless it is one of its "KnownDLLs". The programs are unpacked
// anywhere (Downloads, a USB stick), so a file of such a name put beside
// them would run with the user's rights. The DLLs that are not KnownDLLs
// (HID.DLL, WINMM.dll, bcrypt.dll) are therefore not imported but loaded
// here with LOAD_LIBRARY_SEARCH_SYSTEM32.
//
// Each table is a namespace-scope CSystemLibrary<Table>: it registers
// itself, and PrepareSystemLibraries (platform/system_libraries.h) loads
// every table the program links in before the program does anything else,
// so that a missing DLL or function is told at the start, never met as a
// null pointer in the middle of a run.
#pragma once
#include <windows.h>

#include <mutex>
#include <string>

namespace platform {

// Looks the functions of one DLL up, remembering the first that is missing.
class CFunctionBinder {
public:
    CFunctionBinder(HMODULE module, const wchar_t* dllName) : m_module(module), m_dllName(dllName) {}

    template <class Function>
    void operator()(Function& slot, const char* name)
    {
        slot = reinterpret_cast<Function>(reinterpret_cast<void*>(Find(name)));
    }

    // Empty when every function was found, else the message that says which was not.
    const std::string& Failure() const { return m_failure; }

private:
    FARPROC Find(const char* name);

    HMODULE m_module;
    const wchar_t* m_dllName;
    std::string m_failure;
};

// One registered DLL, loaded once.
class CSystemLibraryBase {
public:
    CSystemLibraryBase(const CSystemLibraryBase&) = delete;
    CSystemLibraryBase& operator=(const CSystemLibraryBase&) = delete;

    // Loads the DLL from the system folder and looks its functions up, once.
    // Empty when all is there, else the message for the user.
    const std::string& Load();

protected:
    explicit CSystemLibraryBase(const wchar_t* dllName);
    ~CSystemLibraryBase() = default;
    // Fills the table; a function that is missing is recorded in the binder.
    virtual void Bind(CFunctionBinder& bind) = 0;
    // The loaded table's owner: ends the process with the message when the
    // DLL or a function is missing (only a program that skipped
    // PrepareSystemLibraries meets this).
    void Require();

private:
    const wchar_t* m_dllName;
    std::once_flag m_once;
    std::string m_failure;
};

// A DLL and its table: Table is a struct of function pointers, `bind` a
// function that calls bind(table.Member, "ExportName") for each.
template <class Table>
class CSystemLibrary final : public CSystemLibraryBase {
public:
    using Binder = void (*)(CFunctionBinder& bind, Table& table);

    CSystemLibrary(const wchar_t* dllName, Binder binder) : CSystemLibraryBase(dllName), m_binder(binder) {}

    // The table, every function present.
    const Table& Get()
    {
        Require();
        return m_table;
    }

private:
    void Bind(CFunctionBinder& bind) override { m_binder(bind, m_table); }

    Binder m_binder;
    Table m_table{};
};

// A DLL of the system folder that is used only for what loading it does
// (Msftedit.dll registers the RichEdit window class): loaded for the life
// of the process; false (with the system's reason) when it can't be.
bool LoadSystemDll(const wchar_t* dllName, std::string& failure);

}  // namespace platform

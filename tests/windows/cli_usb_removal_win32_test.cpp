// vexlo-cli.exe on a real HID interface under Wine (Wine's own HID mouse,
// which never answers a bootloader request): while it waits for an answer,
// the device-change notifications Windows would send reach its monitor
// window from another process. Another device's removal and the device's
// own arrival leave it running; the removal of the opened device while it
// waits for the bootloader is followed as a reset: the device that is back
// is opened and asked afresh.
#include "tests/windows/device_broadcast.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Wine's HID mouse and keyboard, as Wine's HID driver names them.
const std::wstring kMouse = L"\\\\?\\HID#VID_845E&PID_0001#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::wstring kKeyboard = L"\\\\?\\HID#VID_845E&PID_0002#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr DWORD kExitNoResponse = 3;

// A path of the build machine as this system names it: Wine maps the
// build's Unix paths to a drive of its own.
std::wstring SystemPath(const char* path)
{
    using ToDos = LPWSTR(CDECL*)(LPCSTR);
    const auto toDos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (toDos && path[0] == '/') {
        if (LPWSTR dos = toDos(path)) {
            std::wstring converted(dos);
            ::HeapFree(::GetProcessHeap(), 0, dos);
            return converted;
        }
    }
    return std::wstring(path, path + std::strlen(path));
}

// The monitor window of one process, once it exists.
HWND MonitorWindowOf(DWORD processId, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        for (HWND window = nullptr;
             (window = ::FindWindowExW(HWND_MESSAGE, window, L"VexloHidMonitorWindow", nullptr)) != nullptr;) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == processId)
                return window;
        }
        ::Sleep(20);
    } while (Clock::now() < end);
    return nullptr;
}

class CliRun {
public:
    explicit CliRun(const std::wstring& arguments)
    {
        wchar_t folder[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, folder);
        m_outputPath = std::wstring(folder) + L"vexlo-cli-removal-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE output = ::CreateFileW(m_outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        std::wstring commandLine = L"\"" + SystemPath(VEXLO_CLI_EXE) + L"\" " + arguments;
        m_started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                     nullptr, &startup, &m_process) != FALSE;
        ::CloseHandle(output);
    }
    ~CliRun()
    {
        if (m_started) {
            if (::WaitForSingleObject(m_process.hProcess, 0) != WAIT_OBJECT_0)
                ::TerminateProcess(m_process.hProcess, 99);
            ::WaitForSingleObject(m_process.hProcess, 5000);
            ::CloseHandle(m_process.hThread);
            ::CloseHandle(m_process.hProcess);
        }
        ::DeleteFileW(m_outputPath.c_str());
    }
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    bool Started() const { return m_started; }
    DWORD Id() const { return m_process.dwProcessId; }
    bool Ended(int timeoutMs) const { return ::WaitForSingleObject(m_process.hProcess, timeoutMs) == WAIT_OBJECT_0; }
    DWORD ExitCode() const
    {
        DWORD code = 0;
        ::GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }
    std::string Output() const
    {
        std::ifstream in(std::filesystem::path(m_outputPath), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::wstring m_outputPath;
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
};

void Notify(HWND window, WPARAM kind, const std::wstring& path)
{
    vexlo_test::CDeviceBroadcast broadcast(path);
    ::SendMessageW(window, WM_DEVICECHANGE, kind, broadcast.AsParam());
}

TEST(CliUsbRemovalWin32Test, RemovalOfTheOpenedDeviceWhileConnectWaitsIsFollowedAsAReset)
{
    // 30 tries of 200 ms for the bootloader's answer: six seconds in which
    // the notifications arrive.
    CliRun cli(L"--usb 845e:0001 info");
    ASSERT_TRUE(cli.Started()) << "error " << ::GetLastError();
    const HWND monitor = MonitorWindowOf(cli.Id(), 4000);
    if (!monitor) {
        ASSERT_TRUE(cli.Ended(10000));
        GTEST_SKIP() << "Wine's HID mouse is not here: " << cli.Output();
    }
    Notify(monitor, DBT_DEVICEREMOVECOMPLETE, kKeyboard);
    Notify(monitor, DBT_DEVICEARRIVAL, kMouse);
    EXPECT_FALSE(cli.Ended(500)) << "another device's removal or an arrival ended the run: " << cli.Output();

    // While Connect waits for the bootloader, the removal of the opened
    // device is a device reset into its bootloader: the loader looks for it
    // again and opens the one that is back (here the same, still present),
    // which then stays silent for its 30 tries.
    Notify(monitor, DBT_DEVICEREMOVECOMPLETE, kMouse);
    ASSERT_TRUE(cli.Ended(20000)) << cli.Output();
    EXPECT_NE(cli.Output().find("The device left the bus and came back at"), std::string::npos) << cli.Output();
    EXPECT_EQ(cli.ExitCode(), kExitNoResponse) << cli.Output();
}

}  // namespace

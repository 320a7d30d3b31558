// The console on Windows: the wide command line split as Windows splits it
// and kept as UTF-8, terminals told apart from NUL, files and pipes, and a
// file name beyond ASCII reaching vexlo-cli.exe through its command line.
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/console_calls_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(ConsoleWin32Test, CommandLinesSplitAsWindowsSplitsThem)
{
    const struct {
        const wchar_t* line;
        Args args;
    } cases[] = {
        {L"vexlo-cli.exe inspect C:\\fw\\app.hex", {"vexlo-cli.exe", "inspect", "C:\\fw\\app.hex"}},
        {L"\"C:\\Program Files\\Vexlo\\vexlo-cli.exe\" flash \"D:\\Pr\u00fcfling 1\\app.hex\"",
         {"C:\\Program Files\\Vexlo\\vexlo-cli.exe", "flash", "D:\\Pr\xc3\xbc" "fling 1\\app.hex"}},
        // Backslashes count only before a quote: 2n+1 of them give n and a quote.
        {L"x.exe --serial \\\\.\\COM12 a\\\"b \"c\\\\\"", {"x.exe", "--serial", "\\\\.\\COM12", "a\"b", "c\\"}},
        {L"x.exe \"\" --log \"\"", {"x.exe", "", "--log", ""}},
        // Beyond the basic plane: a surrogate pair in UTF-16, four bytes in UTF-8.
        {L"x.exe \u6e2c\u8a66-\U0001F600.hex", {"x.exe", "\xe6\xb8\xac\xe8\xa9\xa6-\xf0\x9f\x98\x80.hex"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::SplitCommandLine(c.line), c.args);
}

TEST(ConsoleWin32Test, OnlyAConsoleIsATerminal)
{
    // NUL is a character device, which _isatty takes for a terminal; the
    // progress bars' escapes must not go there, nor into files.
    std::FILE* nul = ::_wfopen(L"NUL", L"w");
    ASSERT_NE(nul, nullptr);
    EXPECT_FALSE(platform::IsTerminal(nul));
    std::fclose(nul);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(platform::IsTerminal(file));
    std::fclose(file);
}

// A console of the test's making behind the console calls: screens with
// a mode each, the standard handles on them, one output code page.
struct FakeConsole {
    DWORD modes[2] = {};
    HANDLE screenOf[2] = {};  // the screen behind stdout and stderr
    UINT codePage = 437;
};
FakeConsole g_console;
HANDLE const kScreens[2] = {reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x51)),
                            reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x52))};

DWORD* ModeOf(HANDLE screen)
{
    for (int i = 0; i < 2; ++i)
        if (screen == kScreens[i])
            return &g_console.modes[i];
    return nullptr;
}

HANDLE WINAPI FakeGetStdHandle(DWORD which)
{
    return which == STD_OUTPUT_HANDLE ? g_console.screenOf[0] : which == STD_ERROR_HANDLE ? g_console.screenOf[1] : nullptr;
}
BOOL WINAPI FakeGetConsoleMode(HANDLE screen, LPDWORD mode)
{
    const DWORD* own = ModeOf(screen);
    return own ? (*mode = *own, TRUE) : FALSE;
}
BOOL WINAPI FakeSetConsoleMode(HANDLE screen, DWORD mode)
{
    DWORD* own = ModeOf(screen);
    return own ? (*own = mode, TRUE) : FALSE;
}
UINT WINAPI FakeGetConsoleOutputCP() { return g_console.codePage; }
BOOL WINAPI FakeSetConsoleOutputCP(UINT codePage)
{
    g_console.codePage = codePage;
    return TRUE;
}

TEST(ConsoleWin32Test, RestoreGivesTheConsoleBackItsCodePageAndModes)
{
    const platform::ConsoleCalls fake = {&FakeGetStdHandle, &FakeGetConsoleMode, &FakeSetConsoleMode,
                                         &FakeGetConsoleOutputCP, &FakeSetConsoleOutputCP};
    platform::UseConsoleCalls(&fake);
    constexpr DWORD kOwn = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;  // no escapes
    struct Case {
        const char* what;
        int stdoutScreen;
        int stderrScreen;
    };
    // A command prompt: both streams on one screen, whose mode the first
    // change already altered when the second is saved. Then two screens.
    for (const Case c : {Case{"one screen", 0, 0}, Case{"two screens", 0, 1}}) {
        SCOPED_TRACE(c.what);
        g_console = FakeConsole{};
        g_console.modes[0] = g_console.modes[1] = kOwn;
        g_console.screenOf[0] = kScreens[c.stdoutScreen];
        g_console.screenOf[1] = kScreens[c.stderrScreen];
        platform::PrepareConsole();
        EXPECT_EQ(g_console.codePage, static_cast<UINT>(CP_UTF8));
        EXPECT_NE(g_console.modes[0] & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
        platform::RestoreConsole();
        EXPECT_EQ(g_console.modes[0], kOwn);
        EXPECT_EQ(g_console.modes[1], kOwn);
        EXPECT_EQ(g_console.codePage, 437u);
        // Once: a second restore (the exit handlers after an early one)
        // changes nothing the program did meanwhile.
        g_console.codePage = 850;
        platform::RestoreConsole();
        EXPECT_EQ(g_console.codePage, 850u);
    }
    platform::UseConsoleCalls(nullptr);
}

// Runs a command line with its output into a pipe; the exit code and what
// it printed.
int RunProgram(std::wstring commandLine, std::string& output)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return -1;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &process);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        return -1;
    }
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        output.append(buffer, n);
    ::CloseHandle(readEnd);
    ::WaitForSingleObject(process.hProcess, 30000);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

std::wstring FullPath(const std::string& path)
{
    const std::wstring given = std::filesystem::path(path).wstring();
    wchar_t full[MAX_PATH * 2];
    const DWORD n = ::GetFullPathNameW(given.c_str(), MAX_PATH * 2, full, nullptr);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(full, n) : given;
}

// A name that no ANSI code page but UTF-8 holds.
const wchar_t* const kWideName = L"Pr\u00fcf-\u6e2c\u8a66-\U0001F600.hex";
const char* const kUtf8Name = "Pr\xc3\xbc" "f-\xe6\xb8\xac\xe8\xa9\xa6-\xf0\x9f\x98\x80.hex";

// Run only by the next test, in a process of its own that this program
// starts with kWideName as its last argument. The test program has no
// manifest: its ANSI code page is not UTF-8, and argv cannot hold the name.
TEST(ConsoleWin32Test, DISABLED_ProgramArgumentsOfAChild)
{
    const auto arguments = platform::ProgramArguments(__argc, __argv);
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.back(), kUtf8Name);
}

TEST(ConsoleWin32Test, ProgramArgumentsComeFromTheWideCommandLine)
{
    wchar_t self[MAX_PATH * 2];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    ASSERT_GT(n, 0u);
    std::string output;
    const int status = RunProgram(L"\"" + std::wstring(self, n) +
                                      L"\" --gtest_also_run_disabled_tests"
                                      L" --gtest_filter=ConsoleWin32Test.DISABLED_ProgramArgumentsOfAChild \"" +
                                      kWideName + L"\"",
                                  output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(ConsoleWin32Test, VexloCliTakesAFileNameBeyondAsciiFromItsCommandLine)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    const auto folder = std::filesystem::path(std::wstring(temp, n)) / L"vexlo-\u00e4rger-\u6e2c\u8a66";
    std::filesystem::create_directories(folder);
    const auto image = folder / L"d\u00e9mo-\U0001F600.hex";
    std::filesystem::copy_file(FullPath(VEXLO_SOURCE_DIR "/examples/demo.hex"), image,
                               std::filesystem::copy_options::overwrite_existing);
    std::string output;
    const int status = RunProgram(L"\"" + FullPath(VEXLO_CLI_EXE) + L"\" inspect \"" + image.wstring() + L"\"", output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Records: 4101"), std::string::npos) << output;
    // A missing file is named in UTF-8 in the reason.
    output.clear();
    EXPECT_EQ(RunProgram(L"\"" + FullPath(VEXLO_CLI_EXE) + L"\" inspect \"" + (folder / L"\u00fc.hex").wstring() + L"\"",
                  output),
              1);
    EXPECT_NE(output.find("\xc3\xbc.hex"), std::string::npos) << output;
    std::filesystem::remove_all(folder);
}

}  // namespace

// The resources of vexlo-cli.exe and vexlo-sim.exe as Windows reads them:
// the version record Explorer shows, and the manifest the system's loader
// applies when the program starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// What one executable must say about itself. The name has no extension; the test adds ".exe" for
// OriginalFilename.
struct Program {
    const char* path;
    const wchar_t* description;
    const wchar_t* name;
};

const Program kPrograms[] = {
    {VEXLO_CLI_EXE, L"Vexlo command-line loader", L"vexlo-cli"},
    {VEXLO_SIM_EXE, L"Vexlo simulated TQX-5 bootloader", L"vexlo-sim"},
};

std::wstring Wide(const char* text)
{
    return std::filesystem::path(text).wstring();
}

// Looks up one string in the table for US English (0409) in Unicode (04B0). A missing or empty
// entry comes back as an empty string, so the caller's comparison fails and shows which text was
// expected.
std::wstring VersionString(const std::vector<BYTE>& record, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(record.data(), key.c_str(), &value, &length) || length == 0)
        return {};
    // The value points into the record, so it is copied; the copy ends at the first null
    // character.
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ResourcesWin32Test, VersionRecordNamesTheProgramAndVersion)
{
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.path);
        const std::wstring path = Wide(program.path);
        DWORD ignored = 0;
        // The size is in bytes, and 0 means failure, which includes a file without a version
        // record.
        const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version record";
        std::vector<BYTE> record(size);
        ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, record.data()));
        EXPECT_EQ(VersionString(record, L"FileDescription"), program.description);
        EXPECT_EQ(VersionString(record, L"ProductName"), L"Vexlo");
        EXPECT_EQ(VersionString(record, L"FileVersion"), Wide(VEXLO_VERSION));
        EXPECT_EQ(VersionString(record, L"ProductVersion"), Wide(VEXLO_VERSION));
        EXPECT_EQ(VersionString(record, L"OriginalFilename"), std::wstring(program.name) + L".exe");
        // The query for "\\" gives the fixed, numeric part of the record. The pointer leads into
        // record's buffer and is good only while that lives.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        // Each DWORD packs two numbers. For 1.4.2, dwFileVersionMS is 0x00010004 and the high word
        // of dwFileVersionLS is 2, which gives "1.4.2". The fourth number is not compared, so
        // VEXLO_VERSION has to be three plain numbers for this to match.
        const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                     std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                     std::to_wstring(HIWORD(fixed->dwFileVersionLS));
        EXPECT_EQ(numbers, Wide(VEXLO_VERSION));
    }
}

TEST(ResourcesWin32Test, ManifestAsksForUtf8AsInvokerOnWindows10)
{
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.path);
        // Mapped as data only: the program's code does not run and its imports are not loaded, yet
        // its resources can be found.
        const HMODULE image = ::LoadLibraryExW(Wide(program.path).c_str(), nullptr,
                                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(image, nullptr);
        // The manifest Windows applies at start: type RT_MANIFEST, id 1.
        const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(found, nullptr) << "no manifest";
        const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
        // The resource has no terminator to rely on, so its size sets the length. The text is
        // copied because the bytes belong to the mapping that FreeLibrary ends.
        const std::string manifest(bytes, ::SizeofResource(image, found));
        ::FreeLibrary(image);
        // The searches compare exact text, so other spacing, quotes or attribute order in the
        // manifest would fail here even if the XML meant the same.
        EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
                                "UTF-8</activeCodePage>"),
                  std::string::npos);
        // The text searched for ends after the level, so attributes that follow it are free to
        // change.
        EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
        EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
    }
}

}  // namespace

// vexlo.exe's resources as Windows reads them: icon 136 in its four images
// (each loaded by the system's own icon reader), string 101, the version
// record Explorer shows, and the manifest the system's loader applies.
#include "platform/utf8_path.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The program's image, opened for its resources only.
class CResourceImage {
public:
    // Mapped as data, the program runs none of its code and its imports are not resolved. A failed
    // load leaves the handle null, so each test using this class asserts Get() first: given a null
    // module, FindResourceW would search the test program itself.
    CResourceImage()
        : m_image(::LoadLibraryExW(platform::Utf8ToWide(VEXLO_EXE).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~CResourceImage()
    {
        if (m_image)
            ::FreeLibrary(m_image);
    }
    HMODULE Get() const { return m_image; }

    // The bytes of a resource; empty when there is none.
    std::vector<BYTE> Bytes(LPCWSTR name, LPCWSTR type) const
    {
        const HRSRC found = ::FindResourceW(m_image, name, type);
        if (!found)
            return {};
        // The pointer leads into the mapped image and needs no release of its own, but it dies
        // with the module. The vector returned below is a copy, so it may outlive this object.
        const auto* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(m_image, found)));
        return std::vector<BYTE>(bytes, bytes + ::SizeofResource(m_image, found));
    }

private:
    HMODULE m_image;
};

#pragma pack(push, 2)
// The directory of an icon group resource (RT_GROUP_ICON), as resource
// compilers write it.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    // At offset 12, this ends the entry at 14 bytes. Default alignment would pad it to 16 because
    // of the DWORD, and the icon test's size check and its steps from entry to entry would miss.
    WORD id;
};
#pragma pack(pop)

TEST(WindowResourcesWin32Test, IconHasSixteenAndThirtyTwoPixelsInBothDepths)
{
    CResourceImage image;
    ASSERT_NE(image.Get(), nullptr);
    const std::vector<BYTE> group = image.Bytes(MAKEINTRESOURCEW(136), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    // The entries follow a header of three WORDs, the last of which, at offset 4, is the count.
    // The size is checked before that read, as a missing group comes back empty.
    ASSERT_GE(group.size(), 6u) << "no icon 136";
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    // Four images make 6 + 4 * 14 = 62 bytes. An exact match also keeps the loop below inside the
    // buffer.
    ASSERT_EQ(group.size(), 6u + count * sizeof(GroupIconEntry));
    std::set<std::pair<int, int>> sizesAndDepths;
    for (WORD i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const GroupIconEntry*>(group.data() + 6 + i * sizeof(GroupIconEntry));
        sizesAndDepths.insert({entry->width, entry->bitCount});
        // Each image as the system's icon reader makes an icon of it.
        std::vector<BYTE> bits = image.Bytes(MAKEINTRESOURCEW(entry->id), MAKEINTRESOURCEW(3));  // RT_ICON
        ASSERT_EQ(bits.size(), entry->bytes);
        // TRUE asks for an icon, not a cursor. The entry's own width and height are passed so that
        // the image is made at its stored size.
        HICON icon = ::CreateIconFromResourceEx(bits.data(), static_cast<DWORD>(bits.size()), TRUE, 0x00030000,
                                                entry->width, entry->height, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr) << entry->width << " pixels, " << entry->bitCount << " bits";
        // The expectation above does not end the test, so a null icon can get here. One that was
        // made belongs to the caller.
        if (icon)
            ::DestroyIcon(icon);
    }
    const std::set<std::pair<int, int>> expected = {{16, 8}, {32, 8}, {16, 32}, {32, 32}};
    EXPECT_EQ(sizesAndDepths, expected);
}

TEST(WindowResourcesWin32Test, AboutItemTextIsString101)
{
    CResourceImage image;
    ASSERT_NE(image.Get(), nullptr);
    wchar_t text[64] = {};
    ASSERT_GT(::LoadStringW(image.Get(), 101, text, 64), 0);
    EXPECT_STREQ(text, L"&About TQX-5 Firmware Loader");
}

TEST(WindowResourcesWin32Test, VersionRecordNamesTheLoaderInUsEnglishAndCodePage1252)
{
    const std::wstring path = platform::Utf8ToWide(VEXLO_EXE);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> record(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, record.data()));
    // Looks up one string of the record. The text found lies inside the record's buffer and is
    // copied out; a missing or empty value gives an empty string, so the comparison fails without
    // reading a null pointer.
    auto value = [&](const wchar_t* name) -> std::wstring {
        void* text = nullptr;
        UINT length = 0;
        // The key is language then code page in hexadecimal: 0409 is U.S. English and 04E4 is 4 *
        // 256 + 14 * 16 + 4 = 1252, the same pair as in the translation below.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904E4\\") + name;
        if (!::VerQueryValueW(record.data(), key.c_str(), &text, &length) || length == 0)
            return {};
        return static_cast<const wchar_t*>(text);
    };
    EXPECT_EQ(value(L"FileDescription"), L"Firmware loader for TQX-5");
    EXPECT_EQ(value(L"ProductName"), L"TQX-5 Bootloader Application");
    EXPECT_EQ(value(L"OriginalFilename"), L"vexlo.exe");
    EXPECT_EQ(value(L"ProductVersion"), L"1.2.0");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so major 1 and minor 2 give 0x00010002.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(2, 1));  // 1.2
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);              // .0.0
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // The translation: U.S. English, Windows-1252.
    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                 &length));
    // The length here is in bytes: one pair of WORDs, language and code page, takes four.
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);
}

TEST(WindowResourcesWin32Test, ManifestAsksForThemedControlsPerMonitorDpiAndUtf8)
{
    CResourceImage image;
    ASSERT_NE(image.Get(), nullptr);
    const std::vector<BYTE> bytes = image.Bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_FALSE(bytes.empty()) << "no manifest";
    const std::string manifest(bytes.begin(), bytes.end());
    // Plain substring search, so attribute order and spacing count as well. The PerMonitorV2 text
    // has no closing tag, which lets further fallback values follow it.
    for (const char* wanted : {
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
             "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
             "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
         })
        EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
}

}  // namespace

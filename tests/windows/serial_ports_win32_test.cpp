// COM port names and the list of ports on Windows.
#include "links/com_port_name.h"
#include "links/serial_ports.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(SerialPortsWin32Test, ComPortNamesBecomeDevicePaths)
{
    // Number 0 marks a name that is not taken as a COM port, and its path comes back unchanged.
    // That covers COM0, a leading zero as in COM07, and trailing text as in COM1a. "com12" is
    // accepted and gives the path in capitals, and a name that already has the device prefix does
    // not get a second one.
    const struct {
        const char* name;
        int number;
        const char* path;
    } cases[] = {
        {"COM7", 7, "\\\\.\\COM7"},      {"com12", 12, "\\\\.\\COM12"},      {"\\\\.\\COM12", 12, "\\\\.\\COM12"},
        {"COM256", 256, "\\\\.\\COM256"}, {"COM0", 0, "COM0"},               {"COM07", 0, "COM07"},
        {"COM", 0, "COM"},               {"COM1a", 0, "COM1a"},             {"LPT1", 0, "LPT1"},
        {"C:\\dev\\port", 0, "C:\\dev\\port"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(links::ComPortNumber(c.name), c.number) << c.name;
        EXPECT_EQ(links::ComPortDevicePath(c.name), c.path) << c.name;
    }
}

// Adds a port to the registry's map of serial ports for the test's life.
class CSerialCommEntry {
public:
    CSerialCommEntry(const wchar_t* device, const wchar_t* port) : m_device(device)
    {
        // Opens the key if it exists, else creates it as volatile, so it is gone after a restart.
        // When this fails, m_key stays null and Added() is false.
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr) != ERROR_SUCCESS) {
            m_key = nullptr;
            return;
        }
        // The registry counts bytes and wants the terminator included: "COM42" is 6 characters, 12
        // bytes.
        const DWORD size = static_cast<DWORD>((wcslen(port) + 1) * sizeof(wchar_t));
        m_added = ::RegSetValueExW(m_key, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(port), size) ==
                  ERROR_SUCCESS;
    }
    ~CSerialCommEntry()
    {
        // The value is deleted only if this object wrote it, and before the key it needs is
        // closed.
        if (m_added)
            ::RegDeleteValueW(m_key, m_device);
        if (m_key)
            ::RegCloseKey(m_key);
    }
    // A copy would delete the value and close the key a second time.
    CSerialCommEntry(const CSerialCommEntry&) = delete;
    CSerialCommEntry& operator=(const CSerialCommEntry&) = delete;
    bool Added() const { return m_added; }

private:
    // Only the pointer is kept, and the destructor uses it again, so the text must outlive the
    // object, as a literal does.
    const wchar_t* m_device;
    HKEY m_key = nullptr;
    bool m_added = false;
};

TEST(SerialPortsWin32Test, PortsOfTheSerialMapAreListedOnceInNumberOrder)
{
    // The higher port is added first, so that the order of adding does not already give the
    // expected result. The entries stay until the test ends, after the list is read.
    const CSerialCommEntry high(L"\\Device\\VexloTest42", L"COM42");
    const CSerialCommEntry low(L"\\Device\\VexloTest8", L"COM8");
    // A second device with the same port name, which the list must still show once.
    const CSerialCommEntry twice(L"\\Device\\VexloTest8Again", L"COM8");
    const CSerialCommEntry printer(L"\\Device\\VexloTestLpt", L"LPT3");
    if (!high.Added() || !low.Added())
        GTEST_SKIP() << "the registry's serial map cannot be changed by this user";
    const auto ports = links::ListSerialPorts();
    std::vector<std::string> names;
    for (const auto& p : ports)
        names.push_back(p.name);
    const auto at8 = std::find(names.begin(), names.end(), "COM8");
    const auto at42 = std::find(names.begin(), names.end(), "COM42");
    ASSERT_NE(at8, names.end());
    ASSERT_NE(at42, names.end());
    // As text, "COM42" would come before "COM8".
    EXPECT_LT(at8, at42) << "by number, not as text";
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM8"), 1);
    EXPECT_EQ(std::find(names.begin(), names.end(), "LPT3"), names.end());
}

TEST(SerialPortsWin32Test, PresenceOfPortsAndDevicePaths)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    const auto file = std::filesystem::path(std::wstring(temp, n)) / L"vexlo-port-\u00fc";
    // The temporary stream closes at the end of this statement, so the file exists and is free to
    // be removed below.
    std::ofstream(file) << "x";
    const std::u8string name = file.u8string();
    EXPECT_TRUE(links::SerialPortPresent(std::string(name.begin(), name.end())));
    std::filesystem::remove(file);
    EXPECT_FALSE(links::SerialPortPresent(std::string(name.begin(), name.end())));
    // This expects a machine without a COM249; the name is tried plain and as a device path.
    EXPECT_FALSE(links::SerialPortPresent("COM249"));
    EXPECT_FALSE(links::SerialPortPresent("\\\\.\\COM249"));
}

}  // namespace

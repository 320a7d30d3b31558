// The COM ports from the three places Windows keeps them: devices that
// offer the COM port interface, devices of the Ports class (many USB serial
// adapters register only there), and the registry's SERIALCOMM map, where
// every serial driver that runs enters its port (virtual port pairs and
// Wine's ports among them).
#include "links/serial_ports.h"

#include "links/com_port_name.h"
#include "platform/utf8_path.h"

#include <windows.h>
#include <setupapi.h>

#include <cctype>
#include <cwchar>
#include <map>

namespace links {

namespace {

// The COM port device interface class and the Ports setup class.
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A registry string value; empty when missing or not a string.
std::wstring StringValue(HKEY key, const wchar_t* name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
        size == 0)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

std::wstring FriendlyName(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    wchar_t name[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(name),
                                             sizeof name - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    return name;
}

// COM number -> port, found by SetupAPI in one device set.
void AddDevices(HDEVINFO set, std::map<int, SerialPortInfo>& ports)
{
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const std::string name = platform::WideToUtf8(StringValue(key, L"PortName"));
        ::RegCloseKey(key);
        const int number = ComPortNumber(name);  // LPT ports of the Ports class are left out
        if (number > 0 && !ports.count(number))
            ports[number] = {"COM" + std::to_string(number), platform::WideToUtf8(FriendlyName(set, device))};
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

void AddSerialCommMap(std::map<int, SerialPortInfo>& ports)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameLength = 256;
        wchar_t data[64] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = ::RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const int number = ComPortNumber(platform::WideToUtf8(data));
        if (number > 0 && !ports.count(number))
            ports[number] = {"COM" + std::to_string(number), ""};
    }
    ::RegCloseKey(key);
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts()
{
    std::map<int, SerialPortInfo> ports;
    AddDevices(::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
               ports);
    AddDevices(::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT), ports);
    AddSerialCommMap(ports);
    std::vector<SerialPortInfo> list;
    for (auto& [number, port] : ports)
        list.push_back(std::move(port));
    return list;
}

bool SerialPortPresent(const std::string& device)
{
    // Opened without any access right, only to see whether it is there: a
    // port that another program holds says "access denied", a missing one
    // "not found".
    const HANDLE handle = ::CreateFileW(platform::Utf8ToWide(ComPortDevicePath(device)).c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return true;
    }
    const DWORD why = ::GetLastError();
    return why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND && why != ERROR_INVALID_NAME;
}

std::string SerialPortIdentity(const std::string& device)
{
    const int number = ComPortNumber(device);
    if (number > 0)
        return "COM" + std::to_string(number);
    // Any other device name: Windows names are not case-sensitive.
    std::string upper = device;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace links

// The HID backend on Windows: the present interfaces of the HID class from
// SetupAPI, each described by HID.DLL (from the system folder), opened exclusively for overlapped
// I/O; hot-plug through device-change notifications.
#include "links/hid_backend.h"
#include "links/hid_api_win32.h"
#include "links/hid_device_win32.h"
#include "links/hid_monitor_win32.h"
#include "links/open_retry_win32.h"
#include "platform/utf8_path.h"

#include <windows.h>

#include <setupapi.h>

#include <cstddef>
#include <vector>

namespace links {
namespace {

// The wire's report: report id 0 and 64 bytes. Used when the device does
// not tell its lengths.
constexpr std::size_t kWireReportLength = 65;

// A handle closed when it goes out of scope.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE handle) : m_handle(handle) {}
    ~CFileHandle()
    {
        if (Valid())
            ::CloseHandle(m_handle);
    }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE Get() const { return m_handle; }
    HANDLE Release()
    {
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE m_handle;
};

// A SetupAPI device-information set, destroyed with the scope.
class CDeviceSet {
public:
    explicit CDeviceSet(HDEVINFO set) : m_set(set) {}
    ~CDeviceSet()
    {
        if (Valid())
            ::SetupDiDestroyDeviceInfoList(m_set);
    }
    CDeviceSet(const CDeviceSet&) = delete;
    CDeviceSet& operator=(const CDeviceSet&) = delete;

    bool Valid() const { return m_set != INVALID_HANDLE_VALUE; }
    HDEVINFO Get() const { return m_set; }

private:
    HDEVINFO m_set;
};

// The interface path of one enumerated interface; empty when it can't be had.
std::wstring InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData)
{
    DWORD required = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return {};
    // Storage aligned for the structure, whose path runs on past its end.
    std::vector<SP_DEVICE_INTERFACE_DETAIL_DATA_W> storage(required / sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + 1);
    SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = storage.data();
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!::SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, nullptr))
        return {};
    const std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    const std::size_t maxChars = (required - pathOffset) / sizeof(wchar_t);
    return std::wstring(detail->DevicePath, ::wcsnlen(detail->DevicePath, maxChars));
}

using StringGetter = decltype(HidFunctions::GetProductString);

// One of the device's USB strings as UTF-8; empty when it has none.
std::string DeviceString(HANDLE handle, StringGetter get)
{
    // A USB string descriptor holds at most 126 UTF-16 units.
    wchar_t text[128] = {};
    if (!get(handle, text, sizeof text - sizeof(wchar_t)))
        return {};
    return platform::WideToUtf8(std::wstring(text, ::wcsnlen(text, 127)));
}

// A handle on one interface for queries, without read or write access:
// such an open is not refused by the sharing of another program's exclusive
// open, so a device in use is still listed.
HANDLE OpenForQuery(const std::wstring& path)
{
    return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The path and ids of one interface. The ids come from the driver; the
// strings, each a request to the device over USB, are left to ReadStrings.
bool Describe(const std::wstring& path, HidDeviceInfo& info)
{
    const CFileHandle query(OpenForQuery(path));
    if (!query.Valid())
        return false;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!Hid().GetAttributes(query.Get(), &attributes))
        return false;
    info.path = platform::WideToUtf8(path);
    info.vendorId = attributes.VendorID;
    info.productId = attributes.ProductID;
    return true;
}

struct ReportLengths {
    std::size_t input = kWireReportLength;
    std::size_t output = kWireReportLength;
};

// The report lengths the device declares, report id included.
ReportLengths DeclaredLengths(HANDLE handle)
{
    ReportLengths lengths;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!Hid().GetPreparsedData(handle, &preparsed))
        return lengths;
    HIDP_CAPS caps{};
    if (Hid().GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
        if (caps.InputReportByteLength > 0)
            lengths.input = caps.InputReportByteLength;
        if (caps.OutputReportByteLength > 0)
            lengths.output = caps.OutputReportByteLength;
    }
    Hid().FreePreparsedData(preparsed);
    return lengths;
}

class CWin32HidBackend final : public IHidBackend {
public:
    std::vector<HidDeviceInfo> Enumerate() override
    {
        std::vector<HidDeviceInfo> devices;
        GUID hidClass;
        Hid().GetHidGuid(&hidClass);
        const CDeviceSet set(::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (!set.Valid())
            return devices;
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA interfaceData{};
            interfaceData.cbSize = sizeof interfaceData;
            if (!::SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &hidClass, index, &interfaceData))
                break;  // ERROR_NO_MORE_ITEMS, or the set can't go on
            const std::wstring path = InterfacePath(set.Get(), interfaceData);
            HidDeviceInfo info;
            // An interface that can't be described (gone meanwhile) is left out.
            if (!path.empty() && Describe(path, info))
                devices.push_back(std::move(info));
        }
        return devices;
    }

    void ReadStrings(HidDeviceInfo& info) override
    {
        const CFileHandle query(OpenForQuery(platform::Utf8ToWide(info.path)));
        if (!query.Valid())
            return;  // gone meanwhile: listed without its strings
        info.product = DeviceString(query.Get(), Hid().GetProductString);
        info.serial = DeviceString(query.Get(), Hid().GetSerialNumberString);
        info.manufacturer = DeviceString(query.Get(), Hid().GetManufacturerString);
    }

    HidOpenResult OpenPath(const std::string& path) override
    {
        HidOpenResult result;
        // Share mode 0: one loader per device. A second open, by this or any
        // other program, fails with a sharing violation while it is held;
        // a program that holds it only for a moment is waited for.
        const std::wstring device = platform::Utf8ToWide(path);
        CFileHandle handle(OpenRetryingWhileBusy(
            [&device] {
                return ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr);
            },
            {ERROR_SHARING_VIOLATION}));
        if (!handle.Valid()) {
            switch (::GetLastError()) {
            case ERROR_SHARING_VIOLATION:
                result.status = HidOpenStatus::InUse;
                break;
            case ERROR_ACCESS_DENIED:
                result.status = HidOpenStatus::PermissionDenied;
                break;
            default:
                result.status = HidOpenStatus::Failed;
                break;
            }
            return result;
        }
        const ReportLengths lengths = DeclaredLengths(handle.Get());
        result.device = std::make_unique<CWin32HidDevice>(handle.Release(), lengths.input, lengths.output);
        result.status = HidOpenStatus::Opened;
        return result;
    }

    std::unique_ptr<IHidMonitor> WatchHidraw() override { return MakeWin32HidMonitor(); }
};

}  // namespace

// Windows refuses a HID interface that the system itself holds (keyboards,
// mice) or that a device policy closes; a program holding it open shows as
// "in use" instead.
std::string PermissionDeniedHint()
{
    return "Windows refused access to it: check that it is the TQX-5's bootloader and not another device "
           "with the same ids, and ask the administrator whether a device installation policy blocks it.";
}

// A sharing violation names no holder: a second loader, but as well a
// vendor tool or a browser's WebHID page may hold the device.
std::string InUseReason()
{
    return "open in another program, which may be another loader: it is not opened twice";
}

IHidBackend& SystemHidBackend()
{
    static CWin32HidBackend backend;
    return backend;
}

}  // namespace links

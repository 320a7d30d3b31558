// Builds the DEV_BROADCAST_DEVICEINTERFACE_W that Windows attaches to
// WM_DEVICECHANGE, so the tests can send the monitor's window what the
// system would send it when a HID device comes or goes.
#pragma once
#include "links/hid_api_win32.h"

#include <windows.h>

#include <dbt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vexlo_test {

class CDeviceBroadcast {
public:
    // An interface of the HID class named `name` (terminated, as Windows
    // sends it).
    explicit CDeviceBroadcast(const std::wstring& name)
    {
        GUID hidClass;
        ::HidD_GetHidGuid(&hidClass);
        Build(name, hidClass, name.size() + 1);
    }
    CDeviceBroadcast(const std::wstring& name, const GUID& interfaceClass, std::size_t charsCounted)
    {
        Build(name, interfaceClass, charsCounted);
    }

    DEV_BROADCAST_DEVICEINTERFACE_W& Get() { return *reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(m_storage.data()); }
    LPARAM AsParam() { return reinterpret_cast<LPARAM>(m_storage.data()); }

private:
    // dbch_size counts the header and `charsCounted` characters of the
    // name; the storage holds the whole name and a terminator whatever it
    // counts, so a reader that ignores dbch_size would find the rest.
    void Build(const std::wstring& name, const GUID& interfaceClass, std::size_t charsCounted)
    {
        const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        const std::size_t bytes = nameOffset + (name.size() + 1) * sizeof(wchar_t);
        m_storage.assign(bytes / sizeof(std::uint64_t) + 2, 0);
        auto& broadcast = Get();
        broadcast.dbcc_size = static_cast<DWORD>(nameOffset + charsCounted * sizeof(wchar_t));
        broadcast.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        broadcast.dbcc_classguid = interfaceClass;
        std::memcpy(broadcast.dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    }

    std::vector<std::uint64_t> m_storage;  // aligned for the structure
};

}  // namespace vexlo_test

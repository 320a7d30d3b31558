/*
 * The HID class GUID fetched at construction serves twice: it filters the registration and is
 * handed to the decoder of each broadcast's name.
 */
#include "app/win32/device_watch_win32.h"

#include "links/hid_api_win32.h"
#include "links/hid_monitor_win32.h"

#include <dbt.h>

namespace win32 {

CDeviceWatch::CDeviceWatch()
{
    links::Hid().GetHidGuid(&m_hidClass);
}

bool CDeviceWatch::Start(HWND window)
{
    // Releases any earlier registration, whose handle would otherwise be overwritten and leak; if
    // registering then fails, none is left.
    Stop();
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = m_hidClass;
    m_registration = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return m_registration != nullptr;
}

void CDeviceWatch::Stop()
{
    if (m_registration)
        ::UnregisterDeviceNotification(m_registration);
    // Makes a second Stop, such as the destructor's, do nothing.
    m_registration = nullptr;
}

std::string CDeviceWatch::InterfaceName(LPARAM data) const
{
    return links::BroadcastInterfaceName(data, m_hidClass);
}

}  // namespace win32

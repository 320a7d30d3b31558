// The dialog's registration for device-change broadcasts of HID interfaces
// (RegisterDeviceNotificationW), made while the USB link has a device open:
// Windows then sends the dialog WM_DEVICECHANGE when such an interface
// comes or goes, naming it.
#pragma once
#include "app/win32/windows_api.h"

#include <string>

namespace win32 {

class CDeviceWatch {
public:
    CDeviceWatch();
    ~CDeviceWatch() { Stop(); }
    CDeviceWatch(const CDeviceWatch&) = delete;
    CDeviceWatch& operator=(const CDeviceWatch&) = delete;

    // Registers `window` (again, if it was). False when Windows refused.
    bool Start(HWND window);
    void Stop();
    bool Active() const { return m_registration != nullptr; }

    // The HID interface a WM_DEVICECHANGE's data names (UTF-8); empty for
    // none, for another device type or another interface class.
    std::string InterfaceName(LPARAM data) const;

private:
    GUID m_hidClass{};
    HDEVNOTIFY m_registration = nullptr;
};

}  // namespace win32

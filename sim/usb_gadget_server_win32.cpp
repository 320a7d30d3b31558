/*
 * Refuses to run a USB gadget on Windows: checking, starting and running all fail with the same
 * message.
 */
#include "sim/usb_gadget_server.h"

namespace sim {

// Windows cannot be a USB device: the gadget needs Linux's configfs.
struct CUsbGadgetServer::Impl {};

// m_impl stays null here, so no method may go through it.
CUsbGadgetServer::CUsbGadgetServer(CSimDevice&, const UsbGadgetOptions&, const DeviceTime&) {}
CUsbGadgetServer::~CUsbGadgetServer() = default;

bool CUsbGadgetServer::Check(std::string& error)
{
    error = "--usb-gadget is not available on Windows: it needs Linux's USB gadget framework "
            "(see docs/usb-device.md)";
    return false;
}

bool CUsbGadgetServer::Start(std::string& error) { return Check(error); }
bool CUsbGadgetServer::Run(std::string& error) { return Check(error); }
// Nothing was made, so there is nothing to remove.
bool CUsbGadgetServer::Stop(std::string&) { return true; }
WireStats CUsbGadgetServer::Stats() const { return {}; }

}  // namespace sim

#include "links/hid_link.h"

#include "platform/format.h"
#include "platform/message_sink.h"

CHidLink::CHidLink() = default;
CHidLink::~CHidLink() { Close(); }

bool CHidLink::Open(int vendorId, int productId)
{
    m_deviceFound = 0;
    platform::ShowMessage(platform::FormatPositional("USB Device with VID= 0x%1!X! and PID= 0x%2!X! is not found",
                                                     {vendorId, productId}));
    return false;
}

void CHidLink::Close() { m_deviceFound = 0; }
std::uint16_t CHidLink::Read(std::uint8_t*, int) { return 0; }
bool CHidLink::Write(const std::uint8_t*, int) { return false; }
bool CHidLink::IsOpenedDevice(const std::string&) const { return false; }
int CHidLink::DeviceChangeFd() const { return -1; }
bool CHidLink::TakeDeviceChange(std::uint32_t&, std::string&) { return false; }

#include "links/hid_device_match.h"

#include "platform/notify.h"

namespace links {

bool IdsMatch(const HidDeviceInfo& device, int vendorId, int productId)
{
    // The device's ids are 16-bit values; widened, they never equal a wanted
    // id above 0xFFFF or below 0.
    const auto widen = [](int id) { return static_cast<int>(static_cast<std::uint16_t>(id)); };
    return widen(device.vendorId) == vendorId && widen(device.productId) == productId;
}

std::vector<HidDeviceInfo> FindHidDevices(IHidBackend& backend, int vendorId, int productId)
{
    std::vector<HidDeviceInfo> found;
    // The ids first: on Windows they come from the driver, but each string
    // is a request over USB, and the other HID devices of the PC (keyboards,
    // mice, headsets, the TQX-5 being flashed by another loader) are not to
    // be asked for theirs every time a station looks for a device.
    for (HidDeviceInfo& device : backend.Enumerate()) {
        if (!IdsMatch(device, vendorId, productId))
            continue;
        backend.ReadStrings(device);
        found.push_back(std::move(device));
    }
    return found;
}

bool SameDevicePath(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool TranslatePlugEvent(const HidPlugEvent& plug, std::uint32_t& event)
{
    if (plug.node.empty())
        return false;
    if (plug.action == "remove") {
        event = platform::kDeviceRemoveComplete;
        return true;
    }
    if (plug.action == "add") {
        event = platform::kDeviceArrival;
        return true;
    }
    return false;
}

}  // namespace links

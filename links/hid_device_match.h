// Which HID interfaces the USB link takes, and how it recognises the opened
// one again in a device-change event.
#pragma once
#include "links/hid_backend.h"

#include <cstdint>
#include <string>
#include <vector>

namespace links {

// The ids are 16-bit USB values widened to int: 0x4D8 matches a device that
// reports 0x04D8, and a wanted id outside 0..0xFFFF matches nothing.
bool IdsMatch(const HidDeviceInfo& device, int vendorId, int productId);

// The present interfaces with these ids, in enumeration order, with their
// strings; no other interface is asked for its strings.
std::vector<HidDeviceInfo> FindHidDevices(IHidBackend& backend, int vendorId, int productId);

// Interface paths compared with ASCII letter case ignored.
bool SameDevicePath(const std::string& a, const std::string& b);

// The device-change code the window knows for a hot-plug event: an arrival
// (0x8000) for "add", a removal (0x8004) for "remove". False for any other
// action, and for an event without a node.
bool TranslatePlugEvent(const HidPlugEvent& plug, std::uint32_t& event);

}  // namespace links

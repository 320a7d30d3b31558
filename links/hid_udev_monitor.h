// A libudev monitor of the hidraw subsystem: the real hot-plug source behind
// the USB link's removal watch.
#pragma once
#include "links/hid_backend.h"

#include <memory>

namespace links {

// nullptr when udev can't be reached (no netlink socket, no permission).
std::unique_ptr<IHidMonitor> MakeUdevHidrawMonitor();

}  // namespace links

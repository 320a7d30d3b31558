// The removal watch of the USB link on Linux: udev's hidraw events, and the
// hang-up of every hidraw node this process holds open.
//
// udev's events come from its daemon. A system without one (a container, a
// minimal install, an initramfs) still removes the node, and the kernel then
// reports a hang-up on every descriptor open on it: the watch turns that into
// the same "remove" event, so a pulled cable is noticed there too. Where both
// arrive, a node's removal is told once.
#pragma once
#include "links/hid_backend.h"

#include <cstdint>
#include <memory>
#include <string>

namespace links {

// Registers an open node with every hidraw watch of the process, present and
// future, for as long as the object lives. The descriptor must stay open
// until then.
class CHidrawNodeWatch {
public:
    CHidrawNodeWatch(int fd, const std::string& path);
    ~CHidrawNodeWatch();
    CHidrawNodeWatch(const CHidrawNodeWatch&) = delete;
    CHidrawNodeWatch& operator=(const CHidrawNodeWatch&) = delete;

private:
    std::uint64_t m_id;
};

// udev's hidraw events (when udev can be reached) and the hang-ups of the
// registered nodes. nullptr only when the system refuses the watch's own
// descriptors.
std::unique_ptr<IHidMonitor> MakeHidrawWatch();

}  // namespace links

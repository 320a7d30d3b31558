// The real HID backend: hidapi's enumeration of the kernel's hidraw nodes,
// the nodes themselves for reports.
#include "links/hid_backend.h"
#include "links/hid_node_lock.h"
#include "links/hidraw_device_posix.h"
#include "links/hidraw_watch_posix.h"

#include <hidapi/hidapi.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>

namespace links {
namespace {

// hidapi gives strings as wchar_t, which is UTF-32 on Linux.
std::string ToUtf8(const wchar_t* text)
{
    std::string out;
    if (!text)
        return out;
    for (; *text; ++text) {
        auto c = static_cast<std::uint32_t>(*text);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class CHidapiBackend final : public IHidBackend {
public:
    CHidapiBackend() { m_initialised = hid_init() == 0; }
    ~CHidapiBackend() override
    {
        if (m_initialised)
            hid_exit();
    }
    CHidapiBackend(const CHidapiBackend&) = delete;
    CHidapiBackend& operator=(const CHidapiBackend&) = delete;

    std::vector<HidDeviceInfo> Enumerate() override
    {
        std::vector<HidDeviceInfo> devices;
        if (!m_initialised)
            return devices;
        // All interfaces: the link compares the ids itself, as full ints.
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d; d = d->next) {
            HidDeviceInfo info;
            info.path = d->path ? d->path : "";
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            info.product = ToUtf8(d->product_string);
            info.serial = ToUtf8(d->serial_number);
            info.manufacturer = ToUtf8(d->manufacturer_string);
            devices.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return devices;
    }

    HidOpenResult OpenPath(const std::string& path) override
    {
        HidOpenResult result;
        // One loader per device: the node's exclusive lock is taken before
        // anything is written to it, as the serial link does for its ports.
        CNodeLock lock;
        const NodeLockStatus locked = lock.Acquire(path);
        if (locked == NodeLockStatus::Held) {
            result.status = HidOpenStatus::InUse;
            return result;
        }
        // The node is opened here, not through hidapi: its descriptor is
        // watched for the device's removal, and its writes are bounded
        // (hidraw_device_posix.h).
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            // Only a missing permission is the user's to mend (the udev rule).
            result.status = errno == EACCES || errno == EPERM ? HidOpenStatus::PermissionDenied
                                                              : HidOpenStatus::Failed;
            return result;
        }
        result.status = HidOpenStatus::Opened;
        result.device = std::make_unique<CHidrawDevice>(fd, path, std::move(lock));
        return result;
    }

    std::unique_ptr<IHidMonitor> WatchHidraw() override { return MakeHidrawWatch(); }

private:
    bool m_initialised = false;
};

}  // namespace

// The usual state of a fresh Linux install until the udev rule is in place.
std::string PermissionDeniedHint()
{
    return "Install the udev rule 70-vexlo.rules (udev/70-vexlo.rules in the Vexlo sources) "
           "to /etc/udev/rules.d or /lib/udev/rules.d, run \"udevadm control --reload\", "
           "then unplug and replug the device.";
}

// Only a loader takes the node's lock.
std::string InUseReason()
{
    return "in use by another loader: it is not opened twice";
}

IHidBackend& SystemHidBackend()
{
    static CHidapiBackend backend;
    return backend;
}

}  // namespace links

// The HID backend on Windows. (Being written: no device is found yet.)
#include "links/hid_backend.h"

namespace links {

namespace {

class CWin32HidBackend final : public IHidBackend {
public:
    std::vector<HidDeviceInfo> Enumerate() override { return {}; }
    HidOpenResult OpenPath(const std::string&) override { return {}; }
    std::unique_ptr<IHidMonitor> WatchHidraw() override { return nullptr; }
};

}  // namespace

IHidBackend& SystemHidBackend()
{
    static CWin32HidBackend backend;
    return backend;
}

}  // namespace links

/*
 * Picks a HID device by ids and an optional serial number or path, then carries data to and from
 * it in fixed-size reports. Open walks the candidates from FindDevices and keeps the first one the
 * backend opens; Read, Write and DiscardInput do nothing useful until that has succeeded. Close
 * drops the device and its monitor but keeps the path, so a removal event taken from a monitor
 * elsewhere can still be matched through IsOpenedDevice.
 */
#include "links/hid_link.h"

#include "links/hid_device_match.h"
#include "platform/format.h"
#include "platform/message_sink.h"

#include <algorithm>
#include <cstring>

namespace {

// NotFoundText searches for the words " is not found" in this text, so the two must change
// together: without a match, substr would throw std::out_of_range.
constexpr const char* kNotFoundText = "USB Device with VID= 0x%1!X! and PID= 0x%2!X! is not found";

// The device is there but closed to this user; what mends that depends on
// the system (the backend's hint).
std::string NoPermissionText(const std::string& path, int vendorId, int productId)
{
    // The path is appended after formatting, so a percent sign in it is not read as a placeholder.
    return platform::FormatPositional("USB Device with VID= 0x%1!X! and PID= 0x%2!X! is present at ",
                                      {vendorId, productId}) +
           path + ", but this user is not allowed to open it.\n" + links::PermissionDeniedHint();
}

std::string InUseText(const std::string& path)
{
    return "USB Device at " + path + " is " + links::InUseReason();
}

// The not-found text, with what the selection asked for.
std::string NotFoundText(int vendorId, int productId, const std::string& serial, const std::string& path)
{
    std::string text = platform::FormatPositional(kNotFoundText, {vendorId, productId});
    if (serial.empty() && path.empty())
        return text;
    const std::string wanted = (serial.empty() ? "" : " with serial number " + serial) +
                               (path.empty() ? "" : " at " + path);
    // The selection goes in before the closing words: serial A1 gives "... with serial number A1
    // is not found".
    const auto cut = text.rfind(" is not found");
    return text.substr(0, cut) + wanted + text.substr(cut);
}

}  // namespace

CHidLink::CHidLink() : m_backend(&links::SystemHidBackend()) {}

CHidLink::~CHidLink() { Close(); }

// The backend is borrowed, not owned: it must stay alive while the link may use it.
void CHidLink::SetBackend(links::IHidBackend* backend)
{
    // The device and monitor came from the old backend, so they are released before it is
    // replaced.
    Close();
    m_backend = backend ? backend : &links::SystemHidBackend();
}

void CHidLink::SetSelection(const std::string& serial, const std::string& path)
{
    // Takes effect at the next Open or FindDevices; a device already open stays open.
    m_wantedSerial = serial;
    m_wantedPath = path;
}

bool CHidLink::Open(int vendorId, int productId)
{
    Close();
    std::string deniedPath;
    std::string busyPath;
    for (const links::HidDeviceInfo& device : FindDevices(vendorId, productId)) {
        links::HidOpenResult opened = m_backend->OpenPath(device.path);
        if (opened.status == links::HidOpenStatus::Opened && opened.device) {
            m_device = std::move(opened.device);
            // Set only on success, so a failed Open leaves the previous path in place.
            m_devicePath = device.path;
            m_deviceFound = 1;
            // Without a monitor the link still works; only unplugging goes
            // unnoticed (or the caller notices it its own way).
            if (m_ownRemovalWatch)
                m_monitor = m_backend->WatchHidraw();
            return true;
        }
        // A device that can't be opened is skipped; the first refused one is
        // named if no other can be opened either.
        if (opened.status == links::HidOpenStatus::PermissionDenied && deniedPath.empty())
            deniedPath = device.path;
        if (opened.status == links::HidOpenStatus::InUse && busyPath.empty())
            busyPath = device.path;
    }
    // A busy device is reported ahead of a refused one, whichever was met first.
    if (!busyPath.empty())
        platform::ShowMessage(InUseText(busyPath), {}, platform::MessageIcon::Error);
    else if (!deniedPath.empty())
        platform::ShowMessage(NoPermissionText(deniedPath, vendorId, productId), {}, platform::MessageIcon::Error);
    else
        platform::ShowMessage(NotFoundText(vendorId, productId, m_wantedSerial, m_wantedPath), {},
                              platform::MessageIcon::Error);
    return false;
}

void CHidLink::Close()
{
    m_monitor.reset();
    m_device.reset();
    m_deviceFound = 0;
}

std::uint16_t CHidLink::Read(std::uint8_t* buffer, int capacity)
{
    if (m_deviceFound == 0 || !m_device || capacity <= 0)
        return 0;
    std::uint8_t report[kReportSize];
    // A time-out (0) and a failed handle (-1) both become 0 for the caller.
    const int n = m_device->ReadReport(report, sizeof report, kReadTimeoutMs);
    if (n <= 0)
        return 0;
    // Bytes beyond capacity are lost, not kept for the next call: with capacity 16, a 64-byte
    // report loses its last 48.
    const int placed = std::min({n, capacity, kReportSize});
    std::memcpy(buffer, report, static_cast<std::size_t>(placed));
    return static_cast<std::uint16_t>(placed);
}

void CHidLink::DiscardInput()
{
    if (m_deviceFound == 0 || !m_device)
        return;
    std::uint8_t report[kReportSize];
    // The bound ends the loop even if the device sends without pause.
    for (int i = 0; i < 64; ++i)
        if (m_device->ReadReport(report, sizeof report, 0) <= 0)
            break;
}

bool CHidLink::Write(const std::uint8_t* data, int length)
{
    if (m_deviceFound == 0 || !m_device || length <= 0)
        return false;
    // Rounds up: 64 bytes make one report, 65 make two, the second holding 1 data byte and 63 of
    // padding.
    const int reports = (length - 1) / kReportSize + 1;
    bool lastWritten = false;
    for (int r = 0; r < reports; ++r) {
        // Report id 0, then the data; the last report is padded with 0xFF.
        std::uint8_t report[kReportSize + 1];
        std::memset(report, 0xFF, sizeof report);
        report[0] = 0;
        const int offset = r * kReportSize;
        const int count = std::min(kReportSize, length - offset);
        std::memcpy(report + 1, data + offset, static_cast<std::size_t>(count));
        // A lost report shows up as a missing answer; the engine repeats the request.
        lastWritten = m_device->WriteReport(report, sizeof report);
    }
    return lastWritten;
}

bool CHidLink::IsOpenedDevice(const std::string& name) const
{
    // Before the first successful Open the stored path is empty and would otherwise equal an empty
    // name.
    return !m_devicePath.empty() && links::SameDevicePath(name, m_devicePath);
}

platform::WaitHandle CHidLink::DeviceChangeHandle() const
{
    return m_monitor ? m_monitor->Handle() : platform::kNoWaitHandle;
}

bool CHidLink::TakeDeviceChange(std::uint32_t& event, std::string& path)
{
    if (!m_monitor)
        return false;
    links::HidPlugEvent plug;
    // Events that don't translate are consumed and skipped. Those returned may concern any HID
    // device, so the caller has to compare the path with IsOpenedDevice.
    while (m_monitor->Take(plug)) {
        if (links::TranslatePlugEvent(plug, event)) {
            path = plug.node;
            return true;
        }
    }
    return false;
}

std::vector<links::HidDeviceInfo> CHidLink::FindDevices(int vendorId, int productId) const
{
    std::vector<links::HidDeviceInfo> found;
    for (auto& device : links::FindHidDevices(*m_backend, vendorId, productId)) {
        // The serial must match exactly, letter case included, unlike the path.
        if ((m_wantedSerial.empty() || device.serial == m_wantedSerial) &&
            (m_wantedPath.empty() || links::SameDevicePath(device.path, m_wantedPath)))
            found.push_back(std::move(device));
    }
    return found;
}

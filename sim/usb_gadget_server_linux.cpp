#include "sim/usb_gadget_server.h"

#include "protocol/commands.h"
#include "sim/bus_control.h"
#include "sim/gadget_folder.h"
#include "sim/gadget_place.h"
#include "sim/hid_reports.h"
#include "sim/serial_pacer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>

namespace sim {
namespace {

// The signals the gadget takes through its descriptor instead of dying of
// them: the ends of a run (a hang-up too, so that a closed terminal does
// not leave the gadget behind) and the bus's two switches.
sigset_t GadgetSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&signals, s);
    return signals;
}

std::int64_t NowMs()
{
    return NowNs() / 1'000'000;
}

void PrintLine(const std::string& line)
{
    // Read by scripts as it happens: one line, flushed at once.
    std::cout << line << std::endl;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// How long the hidg node may take to appear once the gadget is bound.
constexpr int kNodeWaitMs = 2000;
// A hung-up serial port is opened again this much later.
constexpr std::int64_t kTtyRetryMs = 100;
// With an answer delay, the device's held-back answers are looked for this often.
constexpr std::int64_t kAnswerPollNs = 2'000'000;

}  // namespace

struct CUsbGadgetServer::Impl final : IBusTarget {
    Impl(CSimDevice& device, const UsbGadgetOptions& options, const DeviceTime& deviceTime)
        : device(device), options(options), pacer(device, deviceTime), bus(*this, PrintLine, options.resetMs)
    {
    }
    ~Impl() override
    {
        device.SetRequestGate({});
        CloseFd(signalFd);
    }

    bool Check(std::string& error);
    bool Start(std::string& error);
    bool Run(std::string& error);
    bool Stop(std::string& error);

    bool Bind(std::string& error) override;
    void Unbind() override;
    std::string ReadyLine() const override;

    enum class From { Hid, Tty };
    bool WriteUdc(const std::string& udc, std::string& error);
    bool OpenHidNode(std::string& error);
    void OpenTty();
    bool TakeSignals();
    void ReadHid(std::int64_t nowNs);
    void ReadTty(std::int64_t nowNs);
    void FlushHid();
    void FlushTty();
    void NodeFailed(const char* what, int error);
    timespec WaitTime(std::int64_t nowNs) const;

    CSimDevice& device;
    UsbGadgetOptions options;
    GadgetPlace place;
    std::unique_ptr<CGadgetFolder> folder;
    CSerialPacer pacer;
    CBusControl bus;
    int signalFd = -1;
    int hidFd = -1;
    int ttyFd = -1;
    std::string hidNode;
    std::string ttyNode;
    std::string boundUdc;  // written to the gadget's UDC attribute now
    std::int64_t ttyRetryAtMs = -1;
    std::deque<HidReport> hidOut;
    std::vector<std::uint8_t> ttyOut;
    From answerTo = From::Hid;
    // Set by the request gate, acted on by the loop.
    std::uint32_t batchesSeen = 0;
    bool pullNow = false;
    bool applicationStarted = false;
    bool stopRequested = false;
};

bool CUsbGadgetServer::Impl::Check(std::string& error)
{
    // Blocked before anything is made, so that no signal can end the
    // process between making the gadget and removing it.
    const sigset_t signals = GadgetSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a closed stdout must not kill us with the gadget made
    signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    const std::string name = options.name.empty() ? DefaultGadgetName(options.serial, ::getpid()) : options.name;
    return FindGadgetPlace(options, name, place, error);
}

bool CUsbGadgetServer::Impl::Start(std::string& error)
{
    folder = std::make_unique<CGadgetFolder>(place.gadgetsDir);
    if (!folder->Make(GadgetTreeSteps(options, place.name), error))
        return false;
    if (options.acm) {
        const std::string port = folder->Read(place.name + "/" + kAcmFunction + "/port_num");
        ttyNode = UnderRoot(options.systemRoot, "dev/ttyGS" + (port.empty() ? "0" : port));
    }
    device.SetRequestGate([this](std::uint8_t command) {
        if (command == CMD_PROGRAM && options.pullAfterBatches != 0 && ++batchesSeen == options.pullAfterBatches) {
            pullNow = true;
            return false;
        }
        if (command == CMD_RUN_APP)
            applicationStarted = true;
        return true;
    });
    return bus.Start(NowMs(), options.startOffBusMs, error);
}

bool CUsbGadgetServer::Impl::WriteUdc(const std::string& udc, std::string& error)
{
    if (!folder->Write(place.name + "/UDC", udc, error))
        return false;
    boundUdc = udc;
    return true;
}

bool CUsbGadgetServer::Impl::Bind(std::string& error)
{
    device.ResetToBootloader();
    pacer.Drop();
    // The serial port is opened before the host can see it, and made raw at
    // once: a tty echoes by default, and an echo would reach the loader.
    if (options.acm)
        OpenTty();
    bool bound = WriteUdc(place.udc, error);
    if (!bound && options.udc.empty()) {
        // Another gadget took our controller since we looked: any other free one.
        for (const std::string& udc : FreeUdcs(place.udcDir, place.gadgetsDir)) {
            std::string ignored;
            if (WriteUdc(udc, ignored)) {
                place.udc = udc;
                bound = true;
                break;
            }
        }
    }
    if (!bound) {
        CloseFd(ttyFd);
        return false;
    }
    if (!OpenHidNode(error)) {
        Unbind();
        return false;
    }
    return true;
}

bool CUsbGadgetServer::Impl::OpenHidNode(std::string& error)
{
    // The function's character device, named by the kernel once bound; a
    // new binding may give a new node.
    const std::string function = place.name + "/" + kHidFunction;
    const std::int64_t giveUpMs = NowMs() + kNodeWaitMs;
    for (;;) {
        const std::string dev = folder->Read(function + "/dev");
        std::string name;
        std::ifstream uevent(UnderRoot(options.systemRoot, "sys/dev/char/" + dev + "/uevent"));
        for (std::string line; !dev.empty() && std::getline(uevent, line);)
            if (line.rfind("DEVNAME=", 0) == 0)
                name = line.substr(8);
        if (!name.empty()) {
            hidNode = UnderRoot(options.systemRoot, "dev/" + name);
            hidFd = ::open(hidNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (hidFd >= 0)
                return true;
        }
        if (NowMs() >= giveUpMs) {
            error = "the gadget's HID device node did not appear (" +
                    (dev.empty() ? folder->Path(function + "/dev") + " is empty" : "/dev for " + dev) + ")";
            return false;
        }
        ::usleep(10'000);
    }
}

void CUsbGadgetServer::Impl::OpenTty()
{
    CloseFd(ttyFd);
    ttyOut.clear();
    ttyFd = ::open(ttyNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ttyFd < 0) {
        std::cerr << "vexlo-sim: " << ttyNode << ": " << std::strerror(errno) << "\n";
        return;
    }
    termios t{};
    if (::tcgetattr(ttyFd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(ttyFd, TCSANOW, &t);
    }
}

void CUsbGadgetServer::Impl::Unbind()
{
    std::string error;
    if (!boundUdc.empty() && !folder->Write(place.name + "/UDC", "\n", error))
        std::cerr << "vexlo-sim: " << error << "\n";
    boundUdc.clear();
    CloseFd(hidFd);
    CloseFd(ttyFd);
    ttyRetryAtMs = -1;
    hidOut.clear();
    ttyOut.clear();
    pacer.Drop();
}

std::string CUsbGadgetServer::Impl::ReadyLine() const
{
    std::string line = "usb-gadget " + place.name + " on " + place.udc + " hid=" + hidNode;
    if (options.acm)
        line += " acm=" + ttyNode;
    return line;
}

bool CUsbGadgetServer::Impl::TakeSignals()
{
    signalfd_siginfo info{};
    while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        switch (info.ssi_signo) {
        case SIGUSR1:
            bus.Reset(NowMs());
            break;
        case SIGUSR2:
            bus.Pull();
            break;
        default:
            stopRequested = true;
            break;
        }
    }
    return !stopRequested;
}

void CUsbGadgetServer::Impl::NodeFailed(const char* what, int error)
{
    // The node fails when the gadget is no longer bound: someone else wrote
    // its UDC attribute, or the controller went away. That is the bus
    // gone, not the end of the run.
    std::cerr << "vexlo-sim: " << hidNode << ": " << what << ": " << std::strerror(error) << "\n";
    hidOut.clear();
    if (folder->Read(place.name + "/UDC").empty()) {
        boundUdc.clear();  // nothing left to unbind
        bus.Pull();
    }
}

void CUsbGadgetServer::Impl::ReadHid(std::int64_t nowNs)
{
    // One output report per read, whole or, should the kernel cut it, in
    // part: the device takes the bytes as they come either way.
    std::uint8_t report[kUsbReportBytes];
    const ssize_t n = ::read(hidFd, report, sizeof report);
    if (n > 0) {
        pacer.FromLoader(nowNs, report, static_cast<std::size_t>(n));
        answerTo = From::Hid;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        NodeFailed("read", errno);
    }
}

void CUsbGadgetServer::Impl::ReadTty(std::int64_t nowNs)
{
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(ttyFd, buffer, sizeof buffer);
    if (n > 0) {
        pacer.FromLoader(nowNs, buffer, static_cast<std::size_t>(n));
        answerTo = From::Tty;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Hung up: the port is opened again shortly.
        CloseFd(ttyFd);
        ttyRetryAtMs = NowMs() + kTtyRetryMs;
    }
}

void CUsbGadgetServer::Impl::FlushHid()
{
    while (hidFd >= 0 && !hidOut.empty()) {
        const ssize_t n = ::write(hidFd, hidOut.front().data(), hidOut.front().size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;  // the last report has not gone yet: POLLOUT says when
        hidOut.pop_front();
        if (n < 0) {
            NodeFailed("write", errno);
            return;
        }
    }
}

void CUsbGadgetServer::Impl::FlushTty()
{
    std::size_t done = 0;
    while (ttyFd >= 0 && done < ttyOut.size()) {
        const ssize_t n = ::write(ttyFd, ttyOut.data() + done, ttyOut.size() - done);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                ttyOut.clear();
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ttyOut.erase(ttyOut.begin(), ttyOut.begin() + static_cast<std::ptrdiff_t>(std::min(done, ttyOut.size())));
}

timespec CUsbGadgetServer::Impl::WaitTime(std::int64_t nowNs) const
{
    // Asleep until a descriptor or a signal wakes the loop, unless
    // something is due: a byte of the paced device, a held-back answer,
    // the bus coming back, the serial port to open again.
    std::int64_t waitNs = 60'000'000'000;
    const std::int64_t due = pacer.NextDueNs();
    if (due >= 0)
        waitNs = std::min(waitNs, due - nowNs);
    if (device.Options().answerDelayMs != 0)
        waitNs = std::min(waitNs, kAnswerPollNs);
    for (const std::int64_t atMs : {bus.NextDueMs(), ttyRetryAtMs})
        if (atMs >= 0)
            waitNs = std::min(waitNs, atMs * 1'000'000 - nowNs);
    waitNs = std::max<std::int64_t>(waitNs, 0);
    return {static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
}

bool CUsbGadgetServer::Impl::Run(std::string& error)
{
    std::vector<std::uint8_t> out;
    for (;;) {
        pollfd fds[3] = {{signalFd, POLLIN, 0}, {hidFd, POLLIN, 0}, {ttyFd, POLLIN, 0}};
        if (!hidOut.empty())
            fds[1].events |= POLLOUT;
        if (!ttyOut.empty())
            fds[2].events |= POLLOUT;
        const timespec wait = WaitTime(NowNs());
        // A negative descriptor is skipped by ppoll.
        if (::ppoll(fds, 3, &wait, nullptr) < 0 && errno != EINTR) {
            error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if ((fds[0].revents & POLLIN) && !TakeSignals())
            return true;
        const std::int64_t nowNs = NowNs();
        if (hidFd >= 0 && (fds[1].revents & POLLIN))
            ReadHid(nowNs);
        if (ttyFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            ReadTty(nowNs);
        out.clear();
        pacer.Advance(NowNs(), out);
        if (!out.empty()) {
            if (answerTo == From::Hid && hidFd >= 0)
                for (HidReport& report : AnswerReports(out))
                    hidOut.push_back(std::move(report));
            else if (answerTo == From::Tty && ttyFd >= 0)
                ttyOut.insert(ttyOut.end(), out.begin(), out.end());
        }
        FlushHid();
        FlushTty();
        if (pullNow) {
            pullNow = false;
            bus.Pull();
        }
        if (applicationStarted) {
            applicationStarted = false;
            bus.ApplicationStarted();
        }
        if (ttyRetryAtMs >= 0 && NowMs() >= ttyRetryAtMs && bus.OnBus()) {
            ttyRetryAtMs = -1;
            OpenTty();
        }
        if (!bus.Tick(NowMs(), error))
            return false;
    }
}

bool CUsbGadgetServer::Impl::Stop(std::string& error)
{
    if (!folder)
        return true;
    if (!boundUdc.empty())
        Unbind();
    return folder->Remove(error);
}

CUsbGadgetServer::CUsbGadgetServer(CSimDevice& device, const UsbGadgetOptions& options, const DeviceTime& deviceTime)
    : m_impl(std::make_unique<Impl>(device, options, deviceTime))
{
}

CUsbGadgetServer::~CUsbGadgetServer()
{
    std::string error;
    if (!m_impl->Stop(error))
        std::cerr << "vexlo-sim: " << error << "\n";
}

bool CUsbGadgetServer::Check(std::string& error) { return m_impl->Check(error); }
bool CUsbGadgetServer::Start(std::string& error) { return m_impl->Start(error); }
bool CUsbGadgetServer::Run(std::string& error) { return m_impl->Run(error); }
bool CUsbGadgetServer::Stop(std::string& error) { return m_impl->Stop(error); }
WireStats CUsbGadgetServer::Stats() const { return m_impl->pacer.Stats(); }

}  // namespace sim

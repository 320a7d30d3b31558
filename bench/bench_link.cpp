// vexlo-bench-link: one Erase-Program-Verify through the loader's engine
// over one link, timed for the benchmark table (bench/run.sh). USB goes
// through the real CHidLink to the simulator's HID device paced like a
// full-speed device, in this process (the HID seam is in-process); serial
// and UDP go to a vexlo-sim that the caller started. Prints "key value"
// lines: the programming run as the engine saw it, its worker cycles, the
// loader's CPU time and peak RSS, and for USB the device's ledger with the
// wire bound.
#include "cli/notify_queue.h"
#include "platform/file_chooser.h"
#include "platform/message_sink.h"
#include "platform/tick.h"
#include "protocol/flash_engine.h"
#include "sim/sim_hid_backend.h"
#include "sim/wire_model.h"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

std::int64_t ProcessCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The peak resident set of this program's own memory (VmHWM). getrusage's
// figure would also count the memory of the process that started this one,
// held until the exec.
long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Waits for the notification that ends a request for `command`; false when
// the device did not answer or nothing came within the whole time-out.
bool Await(CNotifyQueue& queue, CFlashEngine& engine, std::uint8_t command, Notification& answer)
{
    for (;;) {
        auto n = queue.Wait(500ms);
        if (!n) {
            if (!engine.IsRequestPending())
                return false;
            continue;
        }
        if (n->message == platform::WM_BOOT_NORESPONSE)
            return false;
        if (n->wParam == command) {
            answer = std::move(*n);
            return true;
        }
    }
}

bool Step(CNotifyQueue& queue, CFlashEngine& engine, std::uint8_t command, std::uint16_t tries,
          std::uint16_t timeoutMs, Notification& answer)
{
    if (!engine.BuildRequest(command, tries, timeoutMs))
        return false;
    return Await(queue, engine, command, answer);
}

int Fail(const std::string& what)
{
    std::cerr << "vexlo-bench-link: " << what << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"vexlo-bench-link: one timed Erase-Program-Verify over one link"};
    std::string link;
    std::string image;
    std::string serialDevice;
    std::uint32_t baud = 115200;
    std::string udp;
    sim::DeviceTime deviceTime;
    app.add_option("--link", link, "usb (in-process paced HID device), serial or udp")
        ->required()
        ->check(CLI::IsMember({"usb", "serial", "udp"}));
    app.add_option("--serial", serialDevice, "Serial device (a paced vexlo-sim --pty)");
    app.add_option("--baud", baud, "Serial rate")->capture_default_str();
    app.add_option("--udp", udp, "vexlo-sim's HOST:PORT");
    app.add_option("--device-byte-ns", deviceTime.perProgrammedByteNs, "USB: device time per programmed byte, ns");
    app.add_option("--device-batch-us", deviceTime.perBatchUs, "USB: device time per batch, us");
    app.add_option("--device-erase-ms", deviceTime.eraseMs, "USB: device time of an erase, ms");
    app.add_option("IMAGE", image, "Intel HEX image")->required();
    CLI11_PARSE(app, argc, argv);

    // The device, its backend and the file choice outlive the engine, whose
    // link and image hold on to them until it is gone.
    sim::CSimDevice device;
    sim::CSimHidBackend backend;
    sim::CSimHidDevice& hid =
        backend.AddDevice("/dev/hidraw0", 0x4D8, 0x3C, &device, "TQX-5 Bootloader",
                          sim::WireOptions{sim::WireKind::UsbFullSpeed, deviceTime});
    platform::FixedFileChooser chooser(image);
    CFlashEngine engine;
    engine.m_image.SetFileChooser(&chooser);

    LinkKind kind = LINK_USB;
    std::uint16_t port = 0;
    std::uint32_t address = 0;
    if (link == "usb") {
        engine.m_usb.SetBackend(&backend);
    } else if (link == "serial") {
        kind = LINK_SERIAL;
        engine.m_serial.SetPortOverride(serialDevice, baud);
    } else {
        kind = LINK_UDP;
        const auto colon = udp.rfind(':');
        in_addr a{};
        if (colon == std::string::npos || ::inet_pton(AF_INET, udp.substr(0, colon).c_str(), &a) != 1)
            return Fail("--udp needs HOST:PORT");
        address = a.s_addr;
        port = static_cast<std::uint16_t>(std::stoul(udp.substr(colon + 1)));
    }

    engine.OpenLink(kind, -1, -1, 0x4D8, 0x3C, port, address);
    if (!engine.IsLinkOpen(kind))
        return Fail("the link did not open");
    CNotifyQueue queue;
    engine.ResetTransaction();
    engine.StartWorker(&queue);
    Notification answer;
    if (!Step(queue, engine, CMD_BOOT_INFO, 30, 200, answer) || !Await(queue, engine, CMD_APP_INFO, answer))
        return Fail("no bootloader");
    if (!engine.LoadImage())
        return Fail("image refused: " + engine.LoadError());
    while (engine.IsRequestPending())
        platform::Sleep(1);
    if (!Step(queue, engine, CMD_ERASE, 2, 30000, answer))
        return Fail("erase not answered");

    // The programming run as Erase-Program-Verify sends it: 3 tries of 2000 ms a batch.
    const std::uint64_t cycles0 = engine.WorkerCycles();
    const std::int64_t cpu0 = ProcessCpuNs();
    const std::int64_t model0 = hid.ModelCpuNs();
    const std::int64_t t0 = sim::NowNs();
    if (!Step(queue, engine, CMD_PROGRAM, 3, 2000, answer))
        return Fail("programming not answered");
    const std::int64_t t1 = sim::NowNs();
    const std::int64_t cpu = ProcessCpuNs() - cpu0 - (hid.ModelCpuNs() - model0);
    const std::uint64_t cycles = engine.WorkerCycles() - cycles0;

    if (!Step(queue, engine, CMD_READ_CRC, 3, 30000, answer) || answer.payload.size() < 2)
        return Fail("CRC not answered");
    const std::uint16_t crc = static_cast<std::uint16_t>(answer.payload[0] | (answer.payload[1] << 8));
    engine.StopWorkerPromptly();
    engine.CloseLink();

    std::printf("records %d\n", engine.m_image.m_info.recordCount);
    std::printf("engine_program_ns %lld\n", static_cast<long long>(t1 - t0));
    std::printf("worker_cycles %llu\n", static_cast<unsigned long long>(cycles));
    std::printf("loader_cpu_ns %lld\n", static_cast<long long>(cpu));
    std::printf("peak_rss_kb %ld\n", PeakRssKb());
    std::printf("verified %d\n", crc == engine.GetExpectedCrc() ? 1 : 0);
    if (kind == LINK_USB)
        std::printf("%s", sim::FormatWireStats(hid.Stats()).c_str());
    return crc == engine.GetExpectedCrc() ? 0 : 2;
}

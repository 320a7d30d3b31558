// vexlo-cli's device choice and parallel runs over USB, through the HID
// seam: a bench of simulated boards with serial numbers, chosen by serial
// and by path, the "in use" refusal, --wait for a board plugged in later,
// --all with a board pulled out while programming, and station mode.
#include "bench_hid_backend.h"
#include "file_text.h"
#include "cli/cli_app.h"
#include "cli/loader_session.h"
#include "cli/sha256.h"
#include "links/hid_node_lock.h"
#include "platform/tick.h"
#include "protocol/frame_codec.h"
#include "tests/core/hex_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace vexlo_test;

// Index i pairs a path with its serial number: /dev/hidraw2 is SN-B.
const std::vector<std::string> kPaths = {"/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw3"};
const std::vector<std::string> kSerials = {"SN-A", "SN-B", "SN-C"};

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// The process's open file descriptors.
std::size_t OpenFiles()
{
    // The count includes the descriptor that reads the directory itself, so it is fit for
    // comparing two counts rather than as an exact number. Where the directory cannot be opened
    // the result is 0.
    std::error_code ec;
    const std::filesystem::directory_iterator fds("/proc/self/fd", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

// Gives each test a fresh bench, an image file with its expected bytes, and captured output. A
// test adds the boards first, since AddBench fills maps that the loader reads, then calls Run, on
// a second thread when boards must come or go meanwhile.
class CliDevices : public testing::Test {
protected:
    void SetUp() override
    {
        // 300 records of 16 bytes at 0x4000 with their CRC record.
        std::ostringstream image;
        // 300 records make 4800 bytes, at 0x4000 to 0x52BF, so each address fits the record's 16
        // bits. Byte values follow from the position: record 1, byte 2 is 1 * 7 + 2 * 13 = 33,
        // stored at 0x4012.
        for (int i = 0; i < 300; ++i) {
            Bytes data(16);
            for (int j = 0; j < 16; ++j)
                data[j] = static_cast<std::uint8_t>(i * 7 + j * 13);
            m_data.insert(m_data.end(), data.begin(), data.end());
            image << RecordLine(MakeRecord(0, static_cast<std::uint16_t>(0x4000 + 16 * i), data)) << "\r\n";
        }
        // Taken over the data bytes alone, in address order, which is the range the CRC record
        // names.
        const auto crc = protocol::Crc16(m_data.data(), static_cast<std::uint32_t>(m_data.size()));
        image << RecordLine(CrcRecord(0x4000, static_cast<std::uint32_t>(m_data.size()), crc)) << "\r\n"
              << ":00000001FF\r\n";
        // The same file name serves each test of the fixture, so it is written anew here; one test
        // replaces its content.
        m_image = testing::TempDir() + "/cli_devices_test.hex";
        // Binary mode keeps the line ends as written, and the temporary stream closes at the end
        // of the statement, so the file is complete before a run opens it.
        std::ofstream(m_image, std::ios::binary) << image.str();
        // A temporary file vanishes when it is closed, so TearDown has nothing to delete.
        m_out = std::tmpfile();
        m_err = std::tmpfile();
    }
    void TearDown() override
    {
        std::fclose(m_out);
        std::fclose(m_err);
    }

    // With present false the boards are known to the bench but not listed until Plug is called.
    void AddBench(bool present = true)
    {
        for (std::size_t i = 0; i < kPaths.size(); ++i)
            m_bench.Add(kPaths[i], kSerials[i], present);
    }

    // Runs the whole command line in this process and returns its exit status. Successive runs in
    // one test share m_out and m_err, so a search can also hit the text of an earlier run.
    int Run(std::vector<std::string> args)
    {
        // Stands in the place of argv[0], the program name.
        args.insert(args.begin(), "vexlo-cli");
        CliContext context;
        context.hid = &m_bench;
        context.out = m_out;
        context.err = m_err;
        context.stop = &m_stop;
        return RunCli(args, context);
    }

    // Compares a copy of the board's flash with m_data, byte by byte from 0x4000. A test that
    // changes m_data thereby changes what is expected.
    bool Holds(const std::string& path)
    {
        const auto flash = m_bench.Device(path).FlashCopy();
        for (std::size_t i = 0; i < m_data.size(); ++i)
            if (flash.Read(0x4000 + static_cast<std::uint32_t>(i)) != m_data[i])
                return false;
        return true;
    }
    // Zero means that no BOOT_INFO request reached the board, which is how the tests show that it
    // was left alone.
    std::uint32_t Contacts(const std::string& path) { return m_bench.Device(path).RequestCount(CMD_BOOT_INFO); }

    CBenchHidBackend m_bench;
    Bytes m_data;
    std::string m_image;
    std::FILE* m_out = nullptr;
    std::FILE* m_err = nullptr;
    // Atomic because the test sets it while a station runs on another thread. Zero means go on;
    // another value asks for a stop and names the reason.
    std::atomic<int> m_stop{0};
};

// Each expected line joins the path, the serial number set by AddBench and the versions that the
// simulated bootloader reports when probed.
TEST_F(CliDevices, ListShowsEveryBoardWithItsSerialNumberAndProbesVersions)
{
    AddBench();
    ASSERT_EQ(Run({"list", "--probe"}), EXIT_OK) << FileText(m_err);
    const std::string out = FileText(m_out);
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
        EXPECT_NE(out.find(kPaths[i] + "  04d8:003c  serial: " + kSerials[i] +
                           "  manufacturer: Vexlo bench  product: TQX-5 Bootloader  bootloader: 1.7  firmware: 1.0"),
                  std::string::npos)
            << out;
    }
}

TEST_F(CliDevices, OneBoardIsChosenBySerialNumberOrByPath)
{
    AddBench();
    ASSERT_EQ(Run({"--usb-serial", "SN-B", "flash", m_image}), EXIT_OK) << FileText(m_out) << FileText(m_err);
    EXPECT_TRUE(Holds(kPaths[1]));
    // The sum is unsigned, so it is 0 only if neither of the other two boards was asked.
    EXPECT_EQ(Contacts(kPaths[0]) + Contacts(kPaths[2]), 0u);

    ASSERT_EQ(Run({"--usb-path", kPaths[2], "info"}), EXIT_OK) << FileText(m_err);
    EXPECT_GT(Contacts(kPaths[2]), 0u);
    EXPECT_EQ(Contacts(kPaths[0]), 0u);

    // Serial and path together must name the same board.
    EXPECT_EQ(Run({"--usb-serial", "SN-A", "--usb-path", kPaths[2], "info"}), EXIT_LINK);
    // A serial number that no board has is refused with a message that repeats it.
    EXPECT_EQ(Run({"--usb-serial", "SN-X", "info"}), EXIT_LINK);
    EXPECT_NE(FileText(m_err).find("USB Device with VID= 0x4D8 and PID= 0x3C with serial number SN-X is not found"),
              std::string::npos);
    // SN-A belongs to this board, yet the contradicting path above kept the run from contacting
    // it.
    EXPECT_EQ(Contacts(kPaths[0]), 0u);
}

TEST_F(CliDevices, BoardHeldByAnotherLoaderIsRefusedAsInUse)
{
    AddBench();
    // The fake refuses the open itself, so no second loader has to run.
    m_bench.HidDevice(kPaths[0]).SetOpenStatus(links::HidOpenStatus::InUse);
    EXPECT_EQ(Run({"--usb-path", kPaths[0], "info"}), EXIT_LINK);
    EXPECT_NE(FileText(m_err).find("USB Device at /dev/hidraw1 is in use by another loader"), std::string::npos)
        << FileText(m_err);
    // Without a choice, the loader takes the next board that is free.
    EXPECT_EQ(Run({"info"}), EXIT_OK);
    // The first board is still refused, so a contact here shows that the search went on past it.
    EXPECT_GT(Contacts(kPaths[1]), 0u);
}

// Two lock objects in one process stand in for two loaders, so the lock must conflict between
// objects and not merely between processes. The file is an ordinary one, as no device node is
// needed.
TEST(NodeLock, SecondLockOfTheSameNodeIsRefusedUntilTheFirstIsReleased)
{
    const std::string path = testing::TempDir() + "/cli_node_lock";
    std::ofstream(path) << "node";
    links::CNodeLock first;
    links::CNodeLock second;
    ASSERT_EQ(first.Acquire(path), links::NodeLockStatus::Acquired);
    EXPECT_EQ(second.Acquire(path), links::NodeLockStatus::Held);
    // The lock goes along with the move: first may end without freeing the node, and only moved
    // can release it.
    links::CNodeLock moved = std::move(first);
    EXPECT_EQ(second.Acquire(path), links::NodeLockStatus::Held) << "a moved lock still holds";
    moved.Release();
    EXPECT_EQ(second.Acquire(path), links::NodeLockStatus::Acquired);
    // A path that does not exist gives a status of its own, distinct from a node that is held.
    EXPECT_EQ(links::CNodeLock().Acquire(path + ".missing"), links::NodeLockStatus::Unlockable);
}

TEST_F(CliDevices, WaitTakesABoardPluggedInLater)
{
    AddBench(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"info"}), EXIT_LINK) << "without --wait: fails at once";
    // The bound only has to tell an immediate failure from a wait, so it is generous for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Plugs in the board while the main thread is already blocked inside Run.
    std::thread plug([this] {
        platform::Sleep(600);
        m_bench.Plug(kPaths[1]);
    });
    const auto waitStart = std::chrono::steady_clock::now();
    // The status is kept and checked after the join: leaving the test with a joinable thread would
    // end the process.
    const int status = Run({"--wait", "10", "--usb-serial", "SN-B", "info"});
    const auto waited = std::chrono::steady_clock::now() - waitStart;
    plug.join();
    EXPECT_EQ(status, EXIT_OK) << FileText(m_err);
    // The clock starts just after the thread does, so the wait seen can be a little under 600 ms;
    // the bound allows 50 ms for that. The upper bound lies well below the 10 s limit, which shows
    // that the plug ended the wait and not the time-out.
    EXPECT_GE(waited, std::chrono::milliseconds(550));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // A board that never comes: the wait ends and the link says why.
    EXPECT_EQ(Run({"--wait", "0.5", "--usb-serial", "SN-Z", "info"}), EXIT_LINK);
}

// Pulls one board during a parallel run and checks that the other two finish, and that the
// summary, the output and the log each account for all three.
TEST_F(CliDevices, AllFlashesEveryBoardAndNamesTheOnePulledOut)
{
    AddBench();
    sim::SimOptions slow;
    slow.answerDelayMs = 5;  // programming lasts long enough to pull a plug
    for (const auto& path : kPaths)
        m_bench.Device(path).SetOptions(slow);
    std::thread pull([this] {
        const std::uint32_t start = platform::GetTickCount();
        // Waits for the third program request, so the board is pulled in the middle of
        // programming. The 20 s limit lets the thread end even if programming never starts; the
        // unsigned difference stays right when the tick count wraps.
        while (m_bench.Device(kPaths[2]).RequestCount(CMD_PROGRAM) < 3 && platform::GetTickCount() - start < 20000)
            platform::Sleep(2);
        m_bench.Unplug(kPaths[2]);
    });
    const std::string log = testing::TempDir() + "/cli_devices_all.jsonl";
    // A log left by an earlier run would upset the count of records below.
    std::remove(log.c_str());
    const int status = Run({"flash", m_image, "--all", "--log", log});
    pull.join();
    const std::string out = FileText(m_out);
    // One lost board decides the exit status, although the other two succeeded.
    EXPECT_EQ(status, EXIT_DISCONNECTED) << out << FileText(m_err);
    EXPECT_TRUE(Holds(kPaths[0]));
    EXPECT_TRUE(Holds(kPaths[1]));
    EXPECT_NE(out.find("Summary: 3 device(s), 2 succeeded, 1 failed"), std::string::npos) << out;
    EXPECT_NE(out.find("  usb:/dev/hidraw3 (SN-C): disconnected, 1.0 (0100) -> 1.0 (0100)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Device disconnected\n"), std::string::npos);
    // Lines of a parallel run carry the link's name in front, so the output of several boards can
    // be told apart.
    EXPECT_NE(out.find("[usb:/dev/hidraw1] Verification successfull"), std::string::npos) << out;
    std::ifstream records(log);
    std::string line;
    int lines = 0;
    while (std::getline(records, line)) {
        ++lines;
        EXPECT_NE(line.find("\"device_serial\":\"SN-"), std::string::npos) << line;
    }
    // One record per board, the pulled one included.
    EXPECT_EQ(lines, 3);
}

// Follows a station through four flashes of three boards: two at once, one of them again after
// replugging, and a third board. Erase counts tell how often a board was flashed, as each flash
// erases once.
TEST_F(CliDevices, StationFlashesEachBoardOnceAsItComesAndAgainAfterReplugging)
{
    AddBench(false);
    // Written by the station's thread and read only after the join, so it needs no lock.
    int status = -1;
    std::thread station([&] { status = Run({"flash", m_image, "--watch"}); });
    const auto flashedTimes = [this](const std::string& path) { return m_bench.Device(path).EraseCount(); };
    // Polls up to 2000 times at 5 ms, about 10 s, then asks once more, so a condition met during
    // the last sleep still counts.
    const auto waitFor = [](auto done) {
        for (int i = 0; i < 2000 && !done(); ++i)
            platform::Sleep(5);
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return Count(FileText(m_out), "Waiting for devices") == 1; }));
    platform::Sleep(300);
    // The baseline is taken when the station is idle and before the first board, since each flash
    // opens files of its own.
    const std::size_t filesWaiting = OpenFiles();
    m_bench.Plug(kPaths[0]);
    m_bench.Plug(kPaths[1]);
    EXPECT_TRUE(waitFor([&] { return flashedTimes(kPaths[0]) == 1 && flashedTimes(kPaths[1]) == 1; }));
    platform::Sleep(600);  // several looks at the hub: a present board is not flashed again
    EXPECT_EQ(flashedTimes(kPaths[0]), 1u);
    m_bench.Unplug(kPaths[0]);
    // Gives the station time to see the board gone; a quicker replug could pass for the same board
    // still present.
    platform::Sleep(400);
    m_bench.Plug(kPaths[0]);
    m_bench.Plug(kPaths[2]);
    // The erase comes early in a flash, so these counts show that the flashes have begun, not that
    // they are done.
    EXPECT_TRUE(waitFor([&] { return flashedTimes(kPaths[0]) == 2 && flashedTimes(kPaths[2]) == 1; }));
    // Each flash has ended before the stop: one result line per flash.
    EXPECT_TRUE(waitFor([&] { return Count(FileText(m_out), "Result: verified") == 4; })) << FileText(m_out);
    // A station runs all day: the boards it has done hold no file open
    // (each one's private copy of the image is closed with its record).
    EXPECT_TRUE(waitFor([&] { return OpenFiles() == filesWaiting; })) << OpenFiles() << " open, " << filesWaiting
                                                                      << " while waiting for the first board";
    // Stopping an idle station is its normal end, hence the status EXIT_OK below.
    m_stop = EXIT_INTERRUPTED;
    station.join();
    const std::string out = FileText(m_out);
    EXPECT_EQ(status, EXIT_OK) << out << FileText(m_err);
    // The summary counts flashes, not boards: the first board adds two and the others one each.
    EXPECT_NE(out.find("Summary: 4 device(s), 4 succeeded, 0 failed"), std::string::npos) << out;
    for (const auto& path : kPaths)
        EXPECT_TRUE(Holds(path)) << path;
}

TEST_F(CliDevices, NoResponseNamesTheUsbDeviceItWaitedFor)
{
    AddBench();
    sim::SimOptions silent;
    // The board opens normally but answers nothing, so the failure is a missing response and not a
    // link error.
    silent.silent = true;
    m_bench.Device(kPaths[0]).SetOptions(silent);
    EXPECT_EQ(Run({"--usb-path", kPaths[0], "info"}), EXIT_NO_RESPONSE);
    // The message gives the effort spent: 30 tries of 200 ms are about 6 s of waiting.
    const std::string said = "No Response from the device. Operation failed\n"
                             "Waited for the USB device 04d8:003c at /dev/hidraw1: BOOT_INFO, 30 tries of 200 ms\n";
    EXPECT_NE(FileText(m_err).find(said), std::string::npos)
        << FileText(m_err);
    // Standard output stays free of failure text, so a script can read the two streams apart.
    EXPECT_EQ(FileText(m_out).find("No Response"), std::string::npos) << "a failure line on stdout";
}

// Parses the whole output as one document, so a stray line of text around the array would make the
// parse fail.
TEST_F(CliDevices, JsonListIsOneArrayOfTheBoardsWithTheirProbedVersions)
{
    AddBench();
    ASSERT_EQ(Run({"--json", "list", "--probe"}), EXIT_OK) << FileText(m_err);
    const auto list = nlohmann::json::parse(FileText(m_out));
    ASSERT_TRUE(list.is_array());
    std::size_t boards = 0;
    for (const auto& device : list) {
        // Skipped entries do not advance boards, so the index still matches kPaths; the USB
        // entries must come in the order of their paths.
        if (device["link"] != "usb")
            continue;  // the machine's own serial ports, if any
        EXPECT_EQ(device["path"], kPaths[boards]);
        EXPECT_EQ(device["serial_number"], kSerials[boards]);
        EXPECT_EQ(device["vendor_id"], 0x4D8);
        EXPECT_EQ(device["probe"]["versions"]["firmware"], (nlohmann::json{{"major", 1}, {"minor", 0}}));
        EXPECT_EQ(device["probe"]["versions"]["bootloader"], (nlohmann::json{{"major", 1}, {"minor", 7}}));
        ++boards;
    }
    EXPECT_EQ(boards, kPaths.size());

    // None attached: an empty array of boards, and the status that says so.
    for (const auto& path : kPaths)
        m_bench.Unplug(path);
    std::fclose(m_out);
    // A fresh file, because the two arrays one after the other would not parse as one JSON
    // document.
    m_out = std::tmpfile();
    EXPECT_EQ(Run({"--json", "list"}), EXIT_LINK);
    // Serial ports of the machine may still be listed, so the check is that no USB entry is left,
    // not that the array is empty.
    for (const auto& device : nlohmann::json::parse(FileText(m_out)))
        EXPECT_NE(device["link"], "usb");
}

// Flashes the first board in a run of its own, then offers it to a station together with a blank
// one. Only the second may be erased and programmed, yet both count as succeeded.
TEST_F(CliDevices, StationLeavesABoardThatAlreadyHoldsTheImageAndSaysSo)
{
    // The fixture's image with a version record, which --if-changed compares.
    std::ostringstream text;
    // The data length is a multiple of 16, so the last slice ends exactly at the end of m_data.
    for (std::size_t i = 0; i < m_data.size(); i += 16)
        text << RecordLine(MakeRecord(0, static_cast<std::uint16_t>(0x4000 + i),
                                      Bytes(m_data.begin() + i, m_data.begin() + i + 16)))
             << "\r\n";
    const auto crc = protocol::Crc16(m_data.data(), static_cast<std::uint32_t>(m_data.size()));
    text << RecordLine(VersionMarkerRecord()) << "\r\n"
         << RecordLine(VersionRecord(1, 2, 3, 4, 0x1234)) << "\r\n"
         << RecordLine(CrcRecord(0x4000, static_cast<std::uint32_t>(m_data.size()), crc)) << "\r\n"
         << ":00000001FF\r\n";
    const std::string image = testing::TempDir() + "/cli_devices_versioned.hex";
    std::ofstream(image, std::ios::binary) << text.str();
    AddBench(false);
    m_bench.Plug(kPaths[0]);
    ASSERT_EQ(Run({"--usb-path", kPaths[0], "flash", image}), EXIT_OK) << FileText(m_err);
    m_bench.Unplug(kPaths[0]);
    // This one erase is the reference: the count must still be 1 after the station has seen the
    // board.
    ASSERT_EQ(m_bench.Device(kPaths[0]).EraseCount(), 1u);

    int status = -1;
    std::thread station([&] { status = Run({"flash", image, "--watch", "--if-changed"}); });
    m_bench.Plug(kPaths[0]);
    m_bench.Plug(kPaths[1]);
    // Both boards must have reported before the stop, or the second could be cut short; after
    // about 10 s the loop gives up and the checks below fail.
    for (int i = 0; i < 2000 && Count(FileText(m_out), "Result: ") < 2; ++i)
        platform::Sleep(5);
    m_stop = EXIT_INTERRUPTED;
    station.join();
    const std::string out = FileText(m_out);
    EXPECT_EQ(status, EXIT_OK) << out << FileText(m_err);
    EXPECT_EQ(m_bench.Device(kPaths[0]).EraseCount(), 1u) << "the board up to date was erased again";
    // The first board's requests all date from the preparing run and the second's from the
    // station. Equal numbers show that the station sent the first board no program request.
    EXPECT_EQ(m_bench.Device(kPaths[0]).RequestCount(CMD_PROGRAM), m_bench.Device(kPaths[1]).RequestCount(CMD_PROGRAM));
    EXPECT_EQ(m_bench.Device(kPaths[1]).EraseCount(), 1u);
    EXPECT_NE(out.find("[usb:/dev/hidraw1] Result: unchanged"), std::string::npos) << out;
    EXPECT_NE(out.find("[usb:/dev/hidraw2] Result: verified"), std::string::npos) << out;
    // An unchanged board is counted among the succeeded ones and named separately.
    EXPECT_NE(out.find("Summary: 2 device(s), 2 succeeded (1 unchanged), 0 failed"), std::string::npos) << out;
    EXPECT_TRUE(Holds(kPaths[1]));
}

// Reads a log of one JSON document per line. A missing file gives an empty list, which the size
// checks catch, and a line that does not parse throws and fails the test.
std::vector<nlohmann::json> LogRecords(const std::string& path)
{
    std::vector<nlohmann::json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}

// Lets one board finish, then stops the station while the second is being programmed, and checks
// that the unfinished board appears in the output, the summary and the log.
TEST_F(CliDevices, StationStoppedInTheMiddleOfABoardRecordsItInterrupted)
{
    AddBench(false);
    const std::string log = testing::TempDir() + "/cli_devices_station_stop.jsonl";
    std::remove(log.c_str());
    int status = -1;
    std::thread station([&] { status = Run({"flash", m_image, "--watch", "--log", log}); });
    m_bench.Plug(kPaths[0]);
    // The first board has to be done before the stop, so that the interruption concerns the second
    // alone.
    for (int i = 0; i < 2000 && Count(FileText(m_out), "Result: ") < 1; ++i)
        platform::Sleep(5);
    // The next board answers slowly: the stop comes in the middle of its programming.
    sim::SimOptions slow;
    slow.answerDelayMs = 5;
    // Set before the board is plugged in, so the delay applies from its first answer.
    m_bench.Device(kPaths[1]).SetOptions(slow);
    m_bench.Plug(kPaths[1]);
    // Five program requests prove that flash writing is under way, and the loop gives up after
    // about 8 s.
    for (int i = 0; i < 4000 && m_bench.Device(kPaths[1]).RequestCount(CMD_PROGRAM) < 5; ++i)
        platform::Sleep(2);
    const auto stopped = std::chrono::steady_clock::now();
    // The stop value comes back as the exit status and in the interrupted board's record; in the
    // other station tests the stop finds no board at work and the status is EXIT_OK.
    m_stop = EXIT_TERMINATED;
    station.join();
    // Within the batch in flight (one programming time-out at most) and the
    // station's look at the hub.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(2500));
    const std::string out = FileText(m_out);
    const std::string err = FileText(m_err);
    EXPECT_EQ(status, EXIT_TERMINATED) << out << err;
    EXPECT_NE(out.find("[usb:/dev/hidraw1] Result: verified"), std::string::npos) << out;
    EXPECT_NE(out.find("[usb:/dev/hidraw2] Result: interrupted"), std::string::npos) << out;
    EXPECT_NE(err.find("[usb:/dev/hidraw2] Interrupted: the device is erased and programmed "), std::string::npos)
        << err;
    EXPECT_NE(out.find("Summary: 2 device(s), 1 succeeded, 1 failed"), std::string::npos) << out;
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["result"], "verified");
    EXPECT_EQ(records[1]["result"], "interrupted");
    EXPECT_EQ(records[1]["status"], EXIT_TERMINATED);
    // No CRC was asked for, so the stop took effect before the verification step.
    EXPECT_EQ(m_bench.Device(kPaths[1]).RequestCount(CMD_READ_CRC), 0u);
}

// Replaces the image file while the station runs and checks, by flash content and by logged
// digest, that the next board gets the new one.
TEST_F(CliDevices, StationTakesTheImageAnewForEachBoard)
{
    AddBench(false);
    const std::string log = testing::TempDir() + "/cli_devices_station_images.jsonl";
    std::remove(log.c_str());
    // Taken before the file is overwritten; afterwards the old digest could not be computed from
    // it.
    const std::string firstDigest = FileSha256(m_image);
    int status = -1;
    std::thread station([&] { status = Run({"flash", m_image, "--watch", "--log", log}); });
    m_bench.Plug(kPaths[0]);
    // The file may change only after the first board has its result, or that board could be given
    // the new image.
    for (int i = 0; i < 2000 && Count(FileText(m_out), "Result: ") < 1; ++i)
        platform::Sleep(5);
    // A new release is put in place between two boards.
    for (auto& byte : m_data)
        byte = static_cast<std::uint8_t>(byte ^ 0x5A);
    // Same addresses and length as before, but the CRC is computed again. The XOR alters each byte
    // (0x21 becomes 0x7B), so a board given the old image cannot pass Holds.
    std::ostringstream image;
    for (std::size_t i = 0; i < m_data.size(); i += 16)
        image << RecordLine(MakeRecord(0, static_cast<std::uint16_t>(0x4000 + i),
                                       Bytes(m_data.begin() + i, m_data.begin() + i + 16)))
              << "\r\n";
    image << RecordLine(CrcRecord(0x4000, static_cast<std::uint32_t>(m_data.size()),
                                  protocol::Crc16(m_data.data(), static_cast<std::uint32_t>(m_data.size()))))
          << "\r\n:00000001FF\r\n";
    std::ofstream(m_image, std::ios::binary | std::ios::trunc) << image.str();
    const std::string secondDigest = FileSha256(m_image);
    // Plugged in only after the new file is complete and closed, so the station cannot pick up
    // half an image.
    m_bench.Plug(kPaths[1]);
    for (int i = 0; i < 2000 && Count(FileText(m_out), "Result: ") < 2; ++i)
        platform::Sleep(5);
    m_stop = EXIT_INTERRUPTED;
    station.join();
    EXPECT_EQ(status, EXIT_OK) << FileText(m_out) << FileText(m_err);
    EXPECT_TRUE(Holds(kPaths[1])) << "the board plugged in after the new release did not get it";
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(firstDigest, secondDigest);
    // Each record carries the digest of the image its own board received, in the order the boards
    // were done.
    EXPECT_EQ(records[0]["image_sha256"], firstDigest);
    EXPECT_EQ(records[1]["image_sha256"], secondDigest);
}

}  // namespace

/*
 * Drives one bootloader device from opening its link to starting its application, and turns the
 * result of a step into an exit status. A step builds a request for the engine's worker; Await or
 * AwaitQuiet then polls the queue the worker posts to until the request is answered, times out,
 * loses its device or is stopped. Fail turns an end without an answer into log lines and a status.
 * The link must be open and the bootloader found before an image is loaded, and an image loaded
 * before it is programmed or verified. The flags set on the way let InterruptedLine tell what the
 * device holds.
 */
#include "cli/loader_session.h"

#include "cli/device_wait.h"
#include "cli/human_output.h"
#include "cli/run_output.h"
#include "platform/format.h"
#include "platform/path_text.h"
#include "platform/tick.h"
#include "protocol/log_lines.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace std::chrono_literals;

namespace {

// The value part of a log line such as "Device: Firmware Version present: 1.0".
std::string ValueOf(const std::string& line)
{
    // The last ": " counts, not the first: in the example above the first one ends "Device", and
    // the text after the second is "1.0". A line without the separator gives an empty value.
    const auto colon = line.rfind(": ");
    return colon == std::string::npos ? std::string() : line.substr(colon + 2);
}

// The raw payload is stored even when it gave fewer than three lines. The three texts then keep
// what they held, so a short answer during a verification leaves the texts from the connection
// beside the new bytes.
void TakeAppVersions(const std::vector<std::uint8_t>& payload, const std::vector<std::string>& lines,
                     DeviceVersions& versions)
{
    versions.appInfo = payload;
    if (lines.size() >= 3) {
        versions.firmware = ValueOf(lines[0]);
        versions.hardware = ValueOf(lines[1]);
        versions.build = ValueOf(lines[2]);
    }
}

// The hardware version an application reports when the device holds none
// (an erased flash reads 0xFF).
constexpr std::uint8_t kBlankVersion = 0xFF;

}  // namespace

const char* PhaseName(Phase phase)
{
    switch (phase) {
    case Phase::Connect: return "connect";
    case Phase::Check: return "check";
    case Phase::Erase: return "erase";
    case Phase::Program: return "program";
    case Phase::Verify: return "verify";
    case Phase::Run: return "run";
    }
    // Reached for a value outside the enumeration; the switch has no default, so that a compiler
    // can warn about a phase added without a name.
    return "?";
}

CLoaderSession::CLoaderSession(const LinkChoice& link, ISessionEvents& events) : m_link(link), m_events(events)
{
    Init();
}

// m_ownEvents is declared before m_events in the class and so is built first; with the order of
// the members swapped, the reference would be bound through a pointer not yet set.
CLoaderSession::CLoaderSession(const LinkChoice& link, std::FILE* out)
    : m_link(link), m_ownEvents(std::make_unique<CHumanOutput>(out)), m_events(*m_ownEvents)
{
    Init();
}

// Shared by both constructors. The port and the USB selection have to be in the engine before
// OpenLink, which passes neither of them itself.
void CLoaderSession::Init()
{
    m_engine.m_image.SetFileChooser(&m_chooser);
    if (m_link.kind == LINK_SERIAL)
        m_engine.m_serial.SetPortOverride(m_link.serialDevice, m_link.baudRate);
    if (m_link.kind == LINK_USB)
        m_engine.m_usb.SetSelection(m_link.usbSerial, m_link.usbPath);
    if (m_events.WantsRequests())
        m_engine.SetRequestTrace(&m_queue);
}

// Puts the start and end events around the body, so that a return from anywhere inside it still
// reports the phase's end with its status. The bodies must return int: Fail gives an int, and a
// lambda that also returned a bare EXIT_OK would have two return types and not compile, hence
// their casts.
template <typename Body>
int CLoaderSession::InPhase(Phase phase, Body body)
{
    m_events.PhaseStarted(phase);
    const int status = body();
    m_events.PhaseEnded(phase, status);
    return status;
}

// The worker posts to m_queue, which is declared after m_engine and so is destroyed before it.
// Stopping the worker here keeps it from posting to a queue that is gone.
CLoaderSession::~CLoaderSession()
{
    Disconnect();
}

void CLoaderSession::Log(const std::string& line)
{
    m_events.Line(line);
}

void CLoaderSession::LogFailure(const std::string& line)
{
    m_events.FailureLine(line);
}

// Success is read from IsLinkOpen after the call. The worker is not started here: that is left to
// AwaitBootloader, which needs the link open.
int CLoaderSession::OpenLink()
{
    // Serial ports are reached through the explicit device, so the table
    // indexes are not used.
    m_engine.OpenLink(m_link.kind, -1, -1, m_link.vendorId, m_link.productId, m_link.udpPort, m_link.ipAddress);
    if (!m_engine.IsLinkOpen(m_link.kind)) {
        // The link has said that it failed; a serial port also says why,
        // naming the port.
        if (m_link.kind == LINK_SERIAL && !m_engine.m_serial.OpenFailure().empty())
            LogFailure(m_engine.m_serial.OpenFailure());
        return EXIT_LINK;
    }
    // The path is kept for the log, for OpenedUsbPath and for DeviceName, which names the device
    // after a request went unanswered.
    if (m_link.kind == LINK_USB)
        m_openedPath = m_engine.m_usb.OpenedPath();
    return EXIT_OK;
}

int CLoaderSession::AwaitBootloader()
{
    // The deadline, 6 seconds from now, limits how long a vanished device may take to return, not
    // the whole phase. A device back after 5 seconds is asked with a full 30 tries again, so the
    // phase can last about 11 seconds.
    return InPhase(Phase::Connect, [this] {
        // The wait for the bootloader: 30 tries of 200 ms.
        const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(30 * 200);
        m_engine.ResetTransaction();
        m_engine.StartWorker(&m_queue);
        m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200);
        Notification answer;
        Outcome outcome = Await(CMD_BOOT_INFO, answer, Phase::Connect);
        // A device reset into its bootloader leaves the bus and comes back,
        // often at another node: the one that comes back within the wait is
        // asked afresh.
        while (outcome == Outcome::Disconnected && ReopenReturnedDevice(waitEnd)) {
            // ReopenReturnedDevice has stopped the worker along with the old link, so the
            // transaction, the worker and the request are all set up anew.
            m_engine.ResetTransaction();
            m_engine.StartWorker(&m_queue);
            m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200);
            outcome = Await(CMD_BOOT_INFO, answer, Phase::Connect);
        }
        if (outcome != Outcome::Answered)
            return Fail(outcome);
        Log(loglines::kDeviceConnected);
        const std::string bootLine = loglines::BootVersionLine(answer.payload);
        m_before.bootloader = ValueOf(bootLine);
        m_before.bootInfo = answer.payload;
        Log(bootLine);
        // The engine has already asked for the application's info.
        outcome = Await(CMD_APP_INFO, answer, Phase::Connect);
        if (outcome != Outcome::Answered)
            return Fail(outcome);
        const auto lines = loglines::AppInfoLines(answer.payload);
        TakeAppVersions(answer.payload, lines, m_before);
        // The versions after start as those before, so that VersionsAfter has an answer even when
        // no verification asks the device again.
        m_after = m_before;
        for (const auto& line : lines)
            Log(line);
        return static_cast<int>(EXIT_OK);
    });
}

// Any false leaves the caller's outcome at Disconnected, so a device that returns but can't be
// opened ends the session with EXIT_DISCONNECTED, not EXIT_LINK.
bool CLoaderSession::ReopenReturnedDevice(std::chrono::steady_clock::time_point waitEnd)
{
    if (m_link.kind != LINK_USB || StopRequested())
        return false;
    // The old link is closed before the wait: it belongs to the device that left, and OpenLink is
    // to open the returned one.
    Disconnect();
    const double left =
        std::chrono::duration<double>(waitEnd - std::chrono::steady_clock::now()).count();
    // With no time left the first test ends the check, and the bus is not looked at again.
    if (left <= 0 || WaitForUsbDevice(*m_hidBackend, m_link, left, m_stop).empty())
        return false;
    if (OpenLink() != EXIT_OK)
        return false;
    Log("The device left the bus and came back at " + m_openedPath);
    return true;
}

int CLoaderSession::Connect()
{
    const int status = OpenLink();
    return status == EXIT_OK ? AwaitBootloader() : status;
}

int CLoaderSession::LoadImage(const std::string& path)
{
    // The log names the file by its full path, as the window's file dialog gives it.
    std::error_code error;
    // The overload with an error code reports a failure instead of throwing, and the path is then
    // used as it was given. The normal form is worked out on the text alone: "/a/b/../x.hex"
    // becomes "/a/x.hex" without a look at links on the disk.
    const std::filesystem::path full = std::filesystem::absolute(platform::PathFromUtf8(path), error);
    m_chooser.SetPath(error ? path : platform::PathToUtf8(full.lexically_normal()));
    if (!m_engine.LoadImage()) {
        LogFailure(loglines::kHexLoadFailed);
        if (!m_engine.LoadError().empty())
            LogFailure(m_engine.LoadError());
        return EXIT_USAGE;
    }
    return ImageLoaded();
}

// The snapshot and its evidence are shared, not read again, so several sessions can use one image.
// The identity request is built here and ImageLoaded waits for its end.
int CLoaderSession::LoadImage(std::shared_ptr<const CImageSnapshot> snapshot, const std::string& path,
                              std::shared_ptr<const protocol::ImageEvidence> evidence)
{
    m_engine.UseImageSnapshot(std::move(snapshot), path, std::move(evidence));
    m_engine.BuildRequest(CMD_IMAGE_INFO, CFlashEngine::kImageInfoTries, CFlashEngine::kImageInfoTimeoutMs);
    return ImageLoaded();
}

int CLoaderSession::ImageLoaded()
{
    Log(loglines::kHexLoaded);
    // The three version lines stand together, as the window shows them; the
    // file's name follows them.
    for (const auto& line : loglines::ImageLines(m_engine.m_imageVersion, m_engine.m_imageBuild))
        Log(line);
    Log(loglines::HexFileLine(m_engine.m_image.m_path));
    // An image without a CRC record is still accepted here, as it can be programmed; Verify and
    // EraseProgramVerify refuse it later.
    if (!m_engine.m_image.HasCrcRecord())
        Log(loglines::kNoCrcRecord);
    const protocol::ImageEvidence& evidence = *m_engine.Evidence();
    if (evidence.hasCrcRecord && !evidence.MethodKnown())
        m_events.WarningLine(
            loglines::UnknownCrcMethodLine(evidence.expectedCrc, evidence.xmodemCrc, evidence.ccittCrc));
    // The identity request reports nothing; the next request waits for its end.
    const Outcome outcome = AwaitQuiet();
    // Answered means here that the identity request has ended, with or without a reply. Just a
    // lost device or a request to stop makes the load fail.
    return outcome == Outcome::Answered ? static_cast<int>(EXIT_OK) : Fail(outcome);
}

int CLoaderSession::Erase()
{
    return InPhase(Phase::Erase, [this] {
        // Two tries of 30 seconds: a silent device holds this phase for up to about a minute.
        m_engine.BuildRequest(CMD_ERASE, 2, 30000);
        Notification answer;
        // The state is settled before the outcome is judged, because Await can return Interrupted
        // and still mark the answer as received. Unanswered is noted when at least one request
        // went out, and it does not replace an earlier Done.
        const Outcome outcome = Await(CMD_ERASE, answer, Phase::Erase);
        // An erase answered while the run was stopping has happened too.
        if (outcome == Outcome::Answered || answer.message == platform::WM_BOOT_RESPONSE)
            m_erase = EraseState::Done;
        else if (m_engine.RequestSends() > 0 && m_erase == EraseState::None)
            m_erase = EraseState::Unanswered;
        if (outcome != Outcome::Answered)
            return Fail(outcome);
        Log(loglines::kFlashErased);
        return static_cast<int>(EXIT_OK);
    });
}

int CLoaderSession::Program(std::uint16_t tries, std::uint16_t timeoutMs)
{
    return InPhase(Phase::Program, [&] {
        // Without a record nothing is sent, and m_programStarted stays false, so an interruption
        // later on still describes the device by its erase state.
        if (!m_engine.BuildRequest(CMD_PROGRAM, tries, timeoutMs)) {
            LogFailure("The image has no record to program");
            return static_cast<int>(EXIT_USAGE);
        }
        // Set before the wait: from here on records may reach the flash, and an interruption has
        // to report how many were acknowledged.
        m_programStarted = true;
        Notification answer;
        const Outcome outcome = Await(CMD_PROGRAM, answer, Phase::Program);
        if (outcome != Outcome::Answered)
            return Fail(outcome);
        m_programmed = true;
        const int total = m_engine.m_image.m_info.recordCount;
        const auto& snapshot = m_engine.m_image.Snapshot();
        // The last batch can be answered before Observe has looked again, so the full count is
        // reported here to let the progress end at its total.
        m_events.Progress(Phase::Program, total, total, snapshot ? snapshot->CountedDataBytes() : 0);
        Log(loglines::kProgrammingCompleted);
        return static_cast<int>(EXIT_OK);
    });
}

int CLoaderSession::Verify(std::uint16_t tries, std::uint16_t timeoutMs)
{
    return InPhase(Phase::Verify, [&] { return VerifyBody(tries, timeoutMs); });
}

// Works as a dialogue: CVerification names the next request, this method sends it and hands back
// the answer, until Done. A request left unanswered ends the dialogue at once with Fail's status,
// before any verdict is logged.
int CLoaderSession::VerifyBody(std::uint16_t tries, std::uint16_t timeoutMs)
{
    if (!m_engine.m_image.HasCrcRecord()) {
        LogFailure(loglines::CannotVerifyLine("Verify", m_engine.m_image.IsOpen()));
        return EXIT_USAGE;
    }
    protocol::CVerification verification(m_engine.Evidence(), protocol::CVerification::Purpose::Verify);
    for (auto request = verification.Next(); !verification.Done(); request = verification.Next()) {
        Notification answer;
        Outcome outcome = Outcome::Answered;
        switch (request.kind) {
        case protocol::CVerification::Request::RangeCrc:
            // The caller's tries and time-out apply to the CRC over the range; the regions and the
            // application info use the engine's own.
            m_engine.BuildRequest(CMD_READ_CRC, tries, timeoutMs);
            outcome = Await(CMD_READ_CRC, answer, Phase::Verify);
            break;
        case protocol::CVerification::Request::RegionCrc:
            m_engine.BuildReadCrc(request.start, request.length, request.expectedCrc, CFlashEngine::kRegionCrcTries,
                                  CFlashEngine::kRegionCrcTimeoutMs);
            outcome = Await(CMD_READ_CRC, answer, Phase::Verify);
            break;
        case protocol::CVerification::Request::AppInfo:
            m_engine.BuildRequest(CMD_APP_INFO, CFlashEngine::kAppInfoTries, CFlashEngine::kAppInfoTimeoutMs);
            outcome = Await(CMD_APP_INFO, answer, Phase::Verify);
            break;
        case protocol::CVerification::Request::None:
            break;
        }
        if (outcome != Outcome::Answered)
            return Fail(outcome);
        // The fresh info goes to m_after, which leaves m_before as the record of what the device
        // reported at the connection.
        if (request.kind == protocol::CVerification::Request::AppInfo) {
            const auto lines = loglines::AppInfoLines(answer.payload);
            TakeAppVersions(answer.payload, lines, m_after);
            for (const auto& line : lines)
                Log(line);
            verification.TakeAppInfo(answer.payload);
        } else {
            verification.TakeCrc(loglines::DeviceCrc(answer.payload));
        }
    }
    // The lines are logged before the verdict is looked at, so a failed verification has given its
    // reasons by the time its status is returned.
    LogVerification(verification);
    if (!verification.Holds())
        return EXIT_VERIFY_FAILED;
    // Set by a full verification alone. When FlashIfChanged finds the image already there it stays
    // false, and InterruptedLine rightly calls the device untouched.
    m_verified = true;
    return EXIT_OK;
}

void CLoaderSession::LogVerification(const protocol::CVerification& verification)
{
    for (const auto& line : verification.Lines()) {
        if (line.failure)
            LogFailure(line.text);
        else
            Log(line.text);
    }
}

int CLoaderSession::CheckVerifiable(const std::string& operation)
{
    if (!m_engine.m_image.HasCrcRecord()) {
        LogFailure(loglines::CannotVerifyLine(operation, m_engine.m_image.IsOpen()));
        return EXIT_USAGE;
    }
    // The verification at the end could not check every region: refused
    // while the device still holds what it held.
    if (m_engine.Evidence()->MethodKnown() && m_engine.TooManyOutsideRegions()) {
        LogFailure(loglines::TooManyRegionsLine(CFlashEngine::kMaxOutsideRegions));
        LogFailure(operation + " needs a hex file it can verify: nothing was sent");
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

// Compares bytes 2 and 3 of the application info, kept from the connection, with the same bytes of
// the image's version. An image without a version record or an answer shorter than four bytes
// passes, as there is nothing to compare. A device at 2;1 and an image for 2;3 give a warning, or
// EXIT_USAGE with refuse.
int CLoaderSession::CheckHardware(bool refuse)
{
    const std::vector<std::uint8_t>& app = m_before.appInfo;
    if (!m_engine.m_image.HasVersionRecord() || app.size() < 4)
        return EXIT_OK;
    const std::uint8_t deviceMajor = app[2];
    const std::uint8_t deviceMinor = app[3];
    // Both bytes must be blank: 255;255 passes, while 255;3 is compared like any other version.
    if (deviceMajor == kBlankVersion && deviceMinor == kBlankVersion)
        return EXIT_OK;  // no application: nothing to cross
    if (deviceMajor == m_engine.m_imageVersion[2] && deviceMinor == m_engine.m_imageVersion[3])
        return EXIT_OK;
    const std::string line = platform::FormatPrintf(
        "Hardware check: the device's application is for hardware %u;%u, the hex file is for hardware %u;%u",
        deviceMajor, deviceMinor, m_engine.m_imageVersion[2], m_engine.m_imageVersion[3]);
    if (!refuse) {
        m_events.WarningLine(line);
        return EXIT_OK;
    }
    LogFailure(line);
    LogFailure("Refused by --same-hardware: nothing was erased or programmed");
    return EXIT_USAGE;
}

int CLoaderSession::FlashIfChanged()
{
    m_leftUnchanged = false;
    int status = CheckVerifiable("Erase-Program-Verify");
    if (status != EXIT_OK)
        return status;
    bool holds = false;
    // A status other than EXIT_OK ends the command here; EXIT_OK with holds still false leads to
    // the flash. The check's phase has ended by then, so the erase's phase is not nested in it.
    status = InPhase(Phase::Check, [&] { return CheckHoldsImage(holds); });
    if (status != EXIT_OK)
        return status;
    if (!holds)
        return EraseProgramVerify();
    m_leftUnchanged = true;
    return EXIT_OK;
}

// Silence is no failure here: the device is then taken not to hold the image and gets flashed.
// Three tries of 5 seconds mean about 15 seconds for a CRC that goes unanswered.
int CLoaderSession::CheckHoldsImage(bool& holds)
{
    holds = false;
    // The CRC over the CRC range, then over each region the image writes
    // outside it, as the verification after a flash asks them.
    protocol::CVerification check(m_engine.Evidence(), protocol::CVerification::Purpose::IfChanged,
                                  m_before.appInfo);
    for (auto request = check.Next(); !check.Done(); request = check.Next()) {
        // Whatever is not the range CRC is sent as a region CRC. The loop relies on getting CRC
        // requests alone, the application info having been given to the constructor.
        if (request.kind == protocol::CVerification::Request::RangeCrc)
            m_engine.BuildRequest(CMD_READ_CRC, kCheckCrcTries, kCheckCrcTimeoutMs);
        else
            m_engine.BuildReadCrc(request.start, request.length, request.expectedCrc, kCheckCrcTries,
                                  kCheckCrcTimeoutMs);
        Notification answer;
        const Outcome outcome = Await(CMD_READ_CRC, answer, Phase::Check);
        if (outcome == Outcome::Disconnected || outcome == Outcome::Interrupted)
            return Fail(outcome);
        if (outcome == Outcome::NoResponse) {
            Log(platform::FormatPrintf("No answer to the CRC of %u bytes at 0x%08X: the device is flashed",
                                       request.length, request.start));
            return EXIT_OK;
        }
        check.TakeCrc(loglines::DeviceCrc(answer.payload));
    }
    LogVerification(check);
    holds = check.Holds();
    return EXIT_OK;
}

int CLoaderSession::EraseProgramVerify()
{
    // Checked here although FlashIfChanged has done it too, because this method is also called by
    // itself, and the erase that follows can't be undone.
    const int verifiable = CheckVerifiable("Erase-Program-Verify");
    if (verifiable != EXIT_OK)
        return verifiable;
    // A step runs when the one before it returned EXIT_OK, and the first failure becomes the
    // result. A failed Program therefore leaves the device erased, or partly programmed.
    int status = Erase();
    if (status == EXIT_OK)
        status = Program(3, 2000);
    if (status == EXIT_OK)
        status = Verify(3, 30000);
    return status;
}

int CLoaderSession::RunApplication()
{
    return InPhase(Phase::Run, [this] {
        m_engine.BuildRequest(CMD_RUN_APP, 1, 10);
        Log(loglines::kRunApplication);
        // Nothing answers; wait until the single send has gone out and ended.
        const Outcome outcome = AwaitQuiet();
        // A bootloader on USB leaves the bus when it starts the application:
        // once the request has gone out, the device's removal is that start,
        // not a lost device.
        if (outcome == Outcome::Disconnected && m_engine.RequestSends() > 0)
            return static_cast<int>(EXIT_OK);
        return outcome == Outcome::Answered ? static_cast<int>(EXIT_OK) : Fail(outcome);
    });
}

// The worker stops before the link closes, as it sends and receives through it. The destructor
// calls this again after an explicit Disconnect, so both steps have to bear being repeated.
void CLoaderSession::Disconnect()
{
    // Nobody waits for a button here: the worker is stopped without the
    // window's idle second.
    m_engine.StopWorkerPromptly();
    if (m_engine.IsLinkOpen(m_link.kind))
        m_engine.CloseLink();
}

// Expects an outcome other than Answered, which would be reported as no response.
int CLoaderSession::Fail(Outcome outcome)
{
    if (outcome == Outcome::Interrupted) {
        LogFailure(InterruptedLine());
        // The stop value decides between the two statuses: EXIT_TERMINATED gives 143, any other
        // value gives 130.
        const int status = m_stop ? m_stop->load() : 0;
        return status == EXIT_TERMINATED ? EXIT_TERMINATED : EXIT_INTERRUPTED;
    }
    if (outcome == Outcome::Disconnected) {
        LogFailure(loglines::kDeviceDisconnected);
        return EXIT_DISCONNECTED;
    }
    // The line below reads the command, tries and time-out from the engine's current request, so
    // Fail has to run before another request is built.
    LogFailure(loglines::kNoResponse);
    // Which device, and which request it left unanswered.
    LogFailure(platform::FormatPrintf("Waited for %s: %s, %u tries of %u ms", DeviceName().c_str(),
                                      CommandName(m_engine.m_command), static_cast<unsigned>(m_engine.m_tries),
                                      static_cast<unsigned>(m_engine.m_timeoutMs)));
    return EXIT_NO_RESPONSE;
}

std::string CLoaderSession::DeviceName() const
{
    switch (m_link.kind) {
    case LINK_UDP: {
        std::uint8_t a[4];
        static_assert(sizeof a == sizeof m_link.ipAddress);
        std::memcpy(a, &m_link.ipAddress, sizeof a);  // network byte order: first byte first
        return platform::FormatPrintf("the device at %u.%u.%u.%u port %u (UDP)", a[0], a[1], a[2], a[3],
                                      static_cast<unsigned>(m_link.udpPort));
    }
    case LINK_SERIAL:
        return platform::FormatPrintf("the device on the serial port %s at %u baud", m_link.serialDevice.c_str(),
                                      static_cast<unsigned>(m_link.baudRate));
    case LINK_USB:
    default:
        // The ids are padded to four digits: the defaults 0x4D8 and 0x3C read 04d8:003c.
        return platform::FormatPrintf("the USB device %04x:%04x at %s", static_cast<unsigned>(m_link.vendorId),
                                      static_cast<unsigned>(m_link.productId),
                                      m_openedPath.empty() ? "?" : m_openedPath.c_str());
    }
}

bool CLoaderSession::DeviceRemoved()
{
    // A serial port has no removal watch: its failed reads and writes tell
    // that the adapter was pulled out or the line hung up.
    if (m_link.kind == LINK_SERIAL)
        return m_engine.m_serial.IsGone();
    if (m_link.kind != LINK_USB)
        return false;
    // A wait of zero only polls, since this is called on every pass of the waiting loops.
    if (!platform::WaitForHandle(m_engine.m_usb.DeviceChangeHandle(), 0))
        return false;
    std::uint32_t event = 0;
    std::string path;
    // Changes of other devices are taken off the list and dropped. The first one that has both a
    // code in the range and the opened device's path ends the search.
    while (m_engine.m_usb.TakeDeviceChange(event, path)) {
        if (event >= 0x8001 && event <= 0x8005 && m_engine.IsOpenedDevice(LINK_USB, path))
            return true;
    }
    return false;
}

// Ends by a notification, a lost device or a request to stop; it has no deadline of its own and
// relies on the worker to post WM_BOOT_NORESPONSE when the tries run out.
CLoaderSession::Outcome CLoaderSession::Await(std::uint8_t command, Notification& answer, Phase phase)
{
    // Forgetting the last command makes two requests of the same kind in a row, such as two region
    // CRCs, count their sends from zero; the -1 lets a progress of 0 be reported.
    m_seenCommand = 0;
    m_seenDone = -1;
    Observe(phase);
    for (;;) {
        if (StopRequested()) {
            bool answered = false;
            // An answer met while stopping sets just the message, not the payload, and the outcome
            // stays Interrupted. Erase reads that message to know that the flash was erased.
            const Outcome outcome = WindDown(command, phase, answered);
            if (answered)
                answer.message = platform::WM_BOOT_RESPONSE;
            return outcome;
        }
        if (DeviceRemoved())
            return Outcome::Disconnected;
        // A short wait, so that the progress display follows every try and
        // batch.
        auto n = m_queue.Wait(5ms);
        Observe(phase);
        if (!n || TakeTrace(*n))
            continue;
        if (n->message == platform::WM_BOOT_NORESPONSE)
            return Outcome::NoResponse;
        // An answer to another command (a late one) ended the request
        // without being the one asked for: keep waiting only while ours runs.
        if (n->wParam == command) {
            answer = std::move(*n);
            return Outcome::Answered;
        }
        if (!m_engine.IsRequestPending())
            return Outcome::NoResponse;
    }
}

// Polls the engine's counters and reports progress when it has changed. While programming it
// counts records; in the other phases it counts sends against tries.
void CLoaderSession::Observe(Phase phase)
{
    const std::uint8_t command = m_engine.m_command;
    const int tries = m_engine.m_tries;
    // With 30 tries and 27 left, 3 sends have gone out.
    int sends = tries - m_engine.m_triesLeft;
    // An answered request has no tries left: its count says nothing about
    // the sends, so only a request still running is counted.
    if (!m_engine.IsRequestPending())
        sends = command == m_seenCommand ? m_seenSends : 0;
    const int records = command == CMD_PROGRAM ? static_cast<int>(m_engine.m_image.m_recordsRead) : -1;
    // While programming, the command stays the same from batch to batch; the growing number of
    // records read shows that a new one has begun, and the sends are counted afresh.
    if (command != m_seenCommand || records != m_seenRecords) {
        m_seenCommand = command;
        m_seenRecords = records;
        m_seenSends = 0;
    }
    m_seenSends = std::max(m_seenSends, sends);
    int done = 0;
    int total = 0;
    if (phase == Phase::Program) {
        m_engine.GetProgress(done, total);
        done = std::min(done, total);
    } else {
        done = sends;
        total = tries;
    }
    // A total of zero is not reported, so a receiver of the event can divide by it.
    if (done != m_seenDone && total > 0) {
        m_seenDone = done;
        m_events.Progress(phase, done, total, phase == Phase::Program ? m_engine.m_image.m_dataBytesRead.load() : 0);
    }
}

// Returns Answered as soon as the request is no longer pending, whether or not the device replied.
CLoaderSession::Outcome CLoaderSession::AwaitQuiet()
{
    // The sends of a request that reports nothing are listed as they go
    // out; a notification met meanwhile is kept, in its order, for the
    // next Await.
    std::vector<Notification> kept;
    const auto look = [&](std::chrono::milliseconds wait) {
        // The first wait may block for the given time; the following ones take what is already
        // queued without waiting.
        for (auto n = m_queue.Wait(wait); n; n = m_queue.Wait(0ms))
            if (!TakeTrace(*n))
                kept.push_back(std::move(*n));
    };
    Outcome outcome = Outcome::Answered;
    while (m_engine.IsRequestPending()) {
        if (StopRequested()) {
            bool answered = false;
            // Command 0 tells WindDown to look for no answer, and any phase other than Program
            // keeps it from reporting progress.
            outcome = WindDown(0, Phase::Connect, answered);
            break;
        }
        if (DeviceRemoved()) {
            outcome = Outcome::Disconnected;
            break;
        }
        look(10ms);
    }
    look(0ms);  // the trace of the last send, queued before the request ended
    // The look above has emptied the queue, so posting in list order restores the sequence. The
    // time in n.at is not passed on; it is used for trace messages, and those are not kept.
    for (Notification& n : kept)
        m_queue.Post(n.message, n.wParam, std::move(n.payload));
    return outcome;
}

// The outcome is Interrupted even if the answer came or the device was removed; the answer is told
// through the flag alone.
CLoaderSession::Outcome CLoaderSession::WindDown(std::uint8_t command, Phase phase, bool& answered)
{
    m_events.Stopping();
    m_engine.WindDown();
    answered = false;
    const auto take = [&](const Notification& n) {
        if (!TakeTrace(n) && n.message == platform::WM_BOOT_RESPONSE && command != 0 && n.wParam == command)
            answered = true;
    };
    // The engine ends the request in flight within its time-out: an answer,
    // or silence until its deadline, and nothing more is sent meanwhile.
    while (m_engine.IsRequestPending()) {
        if (DeviceRemoved())
            break;
        if (auto n = m_queue.Wait(5ms))
            take(*n);
        // Records can still be acknowledged while the last batch ends, so the progress is followed
        // to that point.
        if (phase == Phase::Program)
            Observe(phase);
    }
    // The answer may be queued just before the request stops being pending, after the loop's last
    // wait; without this pass it would be missed.
    for (auto n = m_queue.Wait(0ms); n; n = m_queue.Wait(0ms))
        take(*n);
    return Outcome::Interrupted;
}

// Tests the furthest step first, because the flags of earlier steps stay set: a verified device is
// also programmed and erased.
std::string CLoaderSession::InterruptedLine() const
{
    if (m_verified)
        return "Interrupted: the device holds the image, verified";
    if (m_programmed)
        return "Interrupted: the device is programmed, not verified";
    if (m_programStarted) {
        const int total = m_engine.m_image.m_info.recordCount;
        // The acknowledged count is held to the total. "erased and" is added when an erase of this
        // session was answered; a Program without one gives, for example, "programmed 12 of 40
        // records".
        const int done = std::min(m_engine.RecordsAcknowledged(), total);
        return platform::FormatPrintf("Interrupted: the device is %sprogrammed %d of %d records",
                                      m_erase == EraseState::Done ? "erased and " : "", done, total);
    }
    switch (m_erase) {
    case EraseState::Done: return "Interrupted: the device is erased, not programmed";
    case EraseState::Unanswered:
        return "Interrupted: the erase was sent and not answered; the device may be erased, not programmed";
    case EraseState::None: break;
    }
    return "Interrupted: the device is untouched (nothing was erased or programmed)";
}

// A false leaves the notification untouched for the caller, who still has to handle it.
bool CLoaderSession::TakeTrace(const Notification& n)
{
    if (n.message != kTraceSent && n.message != kTraceAnswered)
        return false;
    // Reads 16 bits, low byte first: 0xD0 0x07 is 208 + 7 * 256 = 2000. A payload too short for
    // both bytes gives 0 instead of a read past its end.
    const auto word = [&n](std::size_t i) {
        return i + 1 < n.payload.size() ? n.payload[i] | (n.payload[i + 1] << 8) : 0;
    };
    const auto command = static_cast<std::uint8_t>(n.wParam);
    if (n.message == kTraceSent)
        m_events.RequestSent(command, word(0), word(2), n.at);
    else
        m_events.RequestAnswered(command, word(0), n.at);
    return true;
}

#include "cli/loader_session.h"

#include "platform/tick.h"
#include "protocol/log_lines.h"

#include <filesystem>

#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

CLoaderSession::CLoaderSession(const LinkChoice& link, std::FILE* out)
    : m_link(link), m_out(out), m_interactive(::isatty(::fileno(out)) != 0)
{
    m_engine.m_image.SetFileChooser(&m_chooser);
    if (m_link.kind == LINK_SERIAL)
        m_engine.m_serial.SetPortOverride(m_link.serialDevice, m_link.baudRate);
}

CLoaderSession::~CLoaderSession()
{
    Disconnect();
}

void CLoaderSession::Log(const std::string& line)
{
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
}

int CLoaderSession::Connect()
{
    // Serial ports are reached through the explicit device, so the table
    // indexes are not used.
    m_engine.OpenLink(m_link.kind, -1, -1, m_link.vendorId, m_link.productId, m_link.udpPort, m_link.ipAddress);
    if (!m_engine.IsLinkOpen(m_link.kind))
        return EXIT_LINK;  // the link has said why
    m_engine.ResetTransaction();
    m_engine.StartWorker(&m_queue);
    m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200);
    std::fprintf(stderr, "%s\n", loglines::kPleaseReset);

    Notification answer;
    Outcome outcome = Await(CMD_BOOT_INFO, answer, false);
    if (outcome != Outcome::Answered)
        return Fail(outcome);
    Log(loglines::kDeviceConnected);
    Log(loglines::BootVersionLine(answer.payload));
    // The engine has already asked for the application's info.
    outcome = Await(CMD_APP_INFO, answer, false);
    if (outcome != Outcome::Answered)
        return Fail(outcome);
    for (const auto& line : loglines::AppInfoLines(answer.payload))
        Log(line);
    return EXIT_OK;
}

int CLoaderSession::LoadImage(const std::string& path)
{
    // The log names the file by its full path, as the window's file dialog gives it.
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    m_chooser.SetPath(error ? path : full.lexically_normal().string());
    if (!m_engine.LoadImage()) {
        Log(loglines::kHexLoadFailed);
        if (!m_engine.LoadError().empty())
            Log(m_engine.LoadError());
        return EXIT_USAGE;
    }
    Log(loglines::kHexLoaded);
    Log(loglines::HexFileLine(m_engine.m_image.m_path));
    for (const auto& line : loglines::ImageLines(m_engine.m_imageVersion, m_engine.m_imageBuild))
        Log(line);
    if (!m_engine.m_image.HasCrcRecord())
        Log(loglines::kNoCrcRecord);
    // The identity request reports nothing; the next request waits for its end.
    const Outcome outcome = AwaitQuiet();
    return outcome == Outcome::Disconnected ? Fail(outcome) : EXIT_OK;
}

int CLoaderSession::Erase()
{
    m_engine.BuildRequest(CMD_ERASE, 2, 30000);
    Notification answer;
    const Outcome outcome = Await(CMD_ERASE, answer, false);
    if (outcome != Outcome::Answered)
        return Fail(outcome);
    Log(loglines::kFlashErased);
    return EXIT_OK;
}

int CLoaderSession::Program(std::uint16_t tries, std::uint16_t timeoutMs)
{
    if (!m_engine.BuildRequest(CMD_PROGRAM, tries, timeoutMs)) {
        Log("The image has no record to program");
        return EXIT_USAGE;
    }
    m_lastPercent = -1;
    Notification answer;
    const Outcome outcome = Await(CMD_PROGRAM, answer, true);
    if (outcome != Outcome::Answered)
        return Fail(outcome);
    ShowProgress(true);
    Log(loglines::kProgrammingCompleted);
    return EXIT_OK;
}

int CLoaderSession::Verify(std::uint16_t tries, std::uint16_t timeoutMs)
{
    if (!m_engine.m_image.HasCrcRecord()) {
        Log(loglines::CannotVerifyLine("Verify", m_engine.m_image.IsOpen()));
        return EXIT_USAGE;
    }
    m_engine.BuildRequest(CMD_READ_CRC, tries, timeoutMs);
    Notification answer;
    Outcome outcome = Await(CMD_READ_CRC, answer, false);
    if (outcome != Outcome::Answered)
        return Fail(outcome);
    if (loglines::DeviceCrc(answer.payload) != m_engine.GetExpectedCrc()) {
        Log(loglines::kVerificationFailed);
        return EXIT_VERIFY_FAILED;
    }
    // The CRC covers only its own range: the application info tells whether
    // the device also holds the image's version record.
    if (m_engine.m_image.HasVersionRecord()) {
        m_engine.BuildRequest(CMD_APP_INFO, CFlashEngine::kAppInfoTries, CFlashEngine::kAppInfoTimeoutMs);
        outcome = Await(CMD_APP_INFO, answer, false);
        if (outcome != Outcome::Answered)
            return Fail(outcome);
        for (const auto& line : loglines::AppInfoLines(answer.payload))
            Log(line);
        const std::string mismatch =
            loglines::VersionMismatchLine(answer.payload, m_engine.m_imageVersion, m_engine.m_imageBuild);
        if (!mismatch.empty()) {
            Log(mismatch);
            Log(loglines::kVerificationFailed);
            return EXIT_VERIFY_FAILED;
        }
    }
    Log(loglines::kVerificationOk);
    return EXIT_OK;
}

int CLoaderSession::EraseProgramVerify()
{
    if (!m_engine.m_image.HasCrcRecord()) {
        Log(loglines::CannotVerifyLine("Erase-Program-Verify", m_engine.m_image.IsOpen()));
        return EXIT_USAGE;
    }
    int status = Erase();
    if (status == EXIT_OK)
        status = Program(3, 2000);
    if (status == EXIT_OK)
        status = Verify(3, 30000);
    return status;
}

int CLoaderSession::RunApplication()
{
    m_engine.BuildRequest(CMD_RUN_APP, 1, 10);
    Log(loglines::kRunApplication);
    // Nothing answers; wait until the single send has gone out and ended.
    const Outcome outcome = AwaitQuiet();
    return outcome == Outcome::Disconnected ? Fail(outcome) : EXIT_OK;
}

void CLoaderSession::Disconnect()
{
    // Nobody waits for a button here: the worker is stopped without the
    // window's idle second.
    m_engine.StopWorkerPromptly();
    if (m_engine.IsLinkOpen(m_link.kind))
        m_engine.CloseLink();
}

int CLoaderSession::Fail(Outcome outcome)
{
    if (outcome == Outcome::Disconnected) {
        Log(loglines::kDeviceDisconnected);
        return EXIT_DISCONNECTED;
    }
    Log(loglines::kNoResponse);
    return EXIT_NO_RESPONSE;
}

bool CLoaderSession::DeviceRemoved()
{
    if (m_link.kind != LINK_USB)
        return false;
    const int fd = m_engine.m_usb.DeviceChangeFd();
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    std::uint32_t event = 0;
    std::string path;
    while (m_engine.m_usb.TakeDeviceChange(event, path)) {
        if (event >= 0x8001 && event <= 0x8005 && m_engine.IsOpenedDevice(LINK_USB, path))
            return true;
    }
    return false;
}

CLoaderSession::Outcome CLoaderSession::Await(std::uint8_t command, Notification& answer, bool showProgress)
{
    std::uint32_t lastProgress = platform::GetTickCount();
    for (;;) {
        if (DeviceRemoved())
            return Outcome::Disconnected;
        auto n = m_queue.Wait(50ms);
        if (showProgress && platform::GetTickCount() - lastProgress >= 300) {
            lastProgress = platform::GetTickCount();
            ShowProgress(false);
        }
        if (!n)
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

CLoaderSession::Outcome CLoaderSession::AwaitQuiet()
{
    while (m_engine.IsRequestPending()) {
        if (DeviceRemoved())
            return Outcome::Disconnected;
        platform::Sleep(10);
    }
    return Outcome::Answered;
}

void CLoaderSession::ShowProgress(bool final)
{
    int done = 0;
    int total = 0;
    m_engine.GetProgress(done, total);
    if (total <= 0)
        return;
    if (final || done > total)
        done = total;
    const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total);
    if (m_interactive) {
        std::fprintf(m_out, "\rProgramming: %d/%d records (%d%%)%s", done, total, percent, final ? "\n" : "");
        std::fflush(m_out);
    } else if (percent / 10 != m_lastPercent / 10 || final) {
        if (!final || percent != m_lastPercent)
            Log("Programming: " + std::to_string(done) + "/" + std::to_string(total) + " records (" +
                std::to_string(percent) + "%)");
    }
    m_lastPercent = percent;
}

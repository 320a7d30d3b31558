// The reacting side of the main window: the engine's answers and give-ups,
// the Erase-Program-Verify chain, the progress bar and device removal.
#include "app/vexlo_dlg.h"

#include "app/resource_ids.h"
#include "platform/notify.h"
#include "protocol/log_lines.h"

#include <algorithm>

long CVexloDlg::OnBootResponse(std::uint32_t command, const std::vector<std::uint8_t>& payload)
{
    switch (command) {
    case CMD_BOOT_INFO:
        if (!m_engine.IsWorkerRunning()) {
            // Posted before a Disconnect stopped the worker (Bootloader
            // Ver's answer): the line, but no new connection on a closed link.
            AppendLog(loglines::BootVersionLine(payload));
            break;
        }
        if (!m_connected) {
            ClearLog();
            AppendLog(loglines::kDeviceConnected);
        }
        AppendLog(loglines::BootVersionLine(payload));
        m_loadButton.EnableWindow(true);
        m_connected = true;
        m_connectButton.SetWindowText("Disconnect");
        for (CWnd* field : std::initializer_list<CWnd*>{&m_baudCombo, &m_comPortCombo, &m_vidEdit, &m_pidEdit})
            field->EnableWindow(false);
        m_bootVerButton.EnableWindow(true);
        break;
    case CMD_ERASE:
        AppendLog(loglines::kFlashErased);
        if (m_epvChain) {
            // The chain goes on with every button locked: Load Hex File
            // would rescan the image being streamed, and any other request
            // would replace the running one.
            IssueRequest(CMD_PROGRAM, 3, 2000);
        } else {
            m_deviceChangingOperation.clear();
            SaveRestoreButtons(kRestoreButtons);
        }
        break;
    case CMD_PROGRAM:
        AppendLog(loglines::kProgrammingCompleted);
        if (m_epvChain) {
            IssueRequest(CMD_READ_CRC, 3, 30000);
        } else {
            m_deviceChangingOperation.clear();
            GiveButtonsBackAfterProgramming();
        }
        break;
    case CMD_READ_CRC:
        OnCrcAnswer(payload);
        break;
    case CMD_APP_INFO:
        for (const std::string& line : loglines::AppInfoLines(payload))
            AppendLog(line);
        if (m_versionCheck)
            OnVersionCheckAnswer(payload);
        break;
    default:
        break;
    }
    return CloseNotification();
}

long CVexloDlg::CloseNotification()
{
    // A notification handled while not connected (one posted while
    // Disconnect stopped the worker) leaves the operation buttons locked.
    if (!m_connected)
        LockButtons();
    return 1;
}

void CVexloDlg::GiveButtonsBackAfterProgramming()
{
    SaveRestoreButtons(kRestoreButtons);
    m_verifyButton.EnableWindow(true);
    m_runButton.EnableWindow(true);
}

void CVexloDlg::OnCrcAnswer(const std::vector<std::uint8_t>& payload)
{
    // The first CRC answer is the one of the CRC range (asked by Verify or
    // the chain); the verification it starts asks for the rest.
    if (!m_verification)
        m_verification.emplace(m_engine.Evidence(), protocol::CVerification::Purpose::Verify);
    m_verification->TakeCrc(loglines::DeviceCrc(payload));
    ContinueVerification();
}

void CVexloDlg::OnVersionCheckAnswer(const std::vector<std::uint8_t>& appInfo)
{
    m_versionCheck = false;
    if (!m_verification)
        return;
    m_verification->TakeAppInfo(appInfo);
    ContinueVerification();
}

void CVexloDlg::ContinueVerification()
{
    protocol::CVerification& verification = *m_verification;
    if (verification.Done() && (m_connected || !verification.Holds())) {
        for (const auto& line : verification.Lines())
            AppendLog(line.text);
        EndVerification();
        return;
    }
    if (!m_connected) {
        // Handled after a Disconnect: the checks cannot be made, and
        // nothing may be claimed without them.
        EndVerification();
        return;
    }
    const protocol::CVerification::Request request = verification.Next();
    if (request.kind == protocol::CVerification::Request::AppInfo) {
        m_versionCheck = true;
        IssueRequest(CMD_APP_INFO, CFlashEngine::kAppInfoTries, CFlashEngine::kAppInfoTimeoutMs);
    } else {
        // A region outside the CRC range: an answer from earlier in the run
        // (a stale application information after a re-flash with the same
        // version) cannot pass for it.
        m_engine.BuildReadCrc(request.start, request.length, request.expectedCrc, CFlashEngine::kRegionCrcTries,
                              CFlashEngine::kRegionCrcTimeoutMs);
    }
}

void CVexloDlg::EndVerification()
{
    EndOperationState();
    GiveButtonsBackAfterProgramming();
}

long CVexloDlg::OnBootNoResponse(std::uint32_t command)
{
    // The operation ends here, and so do the requests that waited for the
    // one given up: they would run with the buttons given back.
    ForgetOperations();
    switch (command) {
    case CMD_BOOT_INFO:
    case CMD_ERASE:
    case CMD_PROGRAM:
    case CMD_READ_CRC:
    case CMD_APP_INFO:
        AppendLog(loglines::kNoResponse);
        SaveRestoreButtons(kRestoreButtons);
        break;
    default:
        break;
    }
    return CloseNotification();
}

void CVexloDlg::OnTimer(unsigned timerId)
{
    if (timerId == res::QUEUED_REQUEST_TIMER) {
        IssueQueuedRequest();
        return;
    }
    if (timerId != res::PROGRESS_TIMER)
        return;
    int done = -1;
    int total = -1;
    m_engine.GetProgress(done, total);  // left as they are before the first request
    if (total >= 0)
        SetProgress(done, total);
    CheckSerialDeviceGone();
}

void CVexloDlg::CheckSerialDeviceGone()
{
    // No window system tells of a serial adapter pulled out or a line hung
    // up; the port's failed reads and writes do, and this timer looks. The
    // device is then gone as a removed USB device is, and handled the same.
    if (m_linkKind == LINK_SERIAL && m_engine.IsLinkOpen(LINK_SERIAL) && m_engine.m_serial.IsGone())
        OnConnect();
}

void CVexloDlg::SetProgress(int done, int total)
{
    // The whole record count is the range, and the position stays within
    // it: lines streamed after the CRC record are not part of the count. An
    // empty range shows an empty bar.
    const int maximum = total > 0 ? total : 1;
    const int position = total > 0 ? std::clamp(done, 0, total) : 0;
    int lower = 0;
    int upper = 0;
    m_progress.GetRange(lower, upper);
    if (lower != 0 || upper != maximum)
        m_progress.SetRange32(0, maximum);
    m_progress.SetPos(position);
}

bool CVexloDlg::OnDeviceChange(std::uint32_t event, const std::string& path)
{
    // Removal-side events (0x8001 to 0x8005) naming the opened device
    // disconnect it, as a click on Disconnect would; arrival and others pass.
    const bool removal = event >= 0x8001 && event <= 0x8005;
    if (!path.empty() && removal && m_engine.IsOpenedDevice(m_linkKind, path))
        OnConnect();
    return true;
}

void CVexloDlg::AppendLog(const std::string& text)
{
    m_logText += text;
    m_logText += "\r\n";
    UpdateData(false);
    m_logEdit.ScrollCaretToEnd();
}

void CVexloDlg::ClearLog()
{
    m_logText.clear();
    UpdateData(false);
    m_logEdit.ScrollCaretToEnd();
}

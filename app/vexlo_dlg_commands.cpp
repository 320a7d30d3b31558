// The command side of the main window: Connect/Disconnect, the bootloader
// operations with the lock of the operation buttons, Load Hex File, Run
// Application and the link check boxes.
#include "app/vexlo_dlg.h"

#include "app/resource_ids.h"
#include "platform/format.h"
#include "protocol/log_lines.h"

std::vector<CButton*> CVexloDlg::OperationButtons()
{
    return {&m_programButton, &m_loadButton,    &m_eraseButton, &m_verifyButton,
            &m_runButton,     &m_connectButton, &m_epvButton,   &m_bootVerButton};
}

void CVexloDlg::SaveRestoreButtons(int mode)
{
    const std::vector<CButton*> buttons = OperationButtons();
    if (mode == kSaveButtons) {
        std::uint8_t states = 0;
        for (std::size_t bit = 0; bit < buttons.size(); ++bit)
            if (buttons[bit]->IsWindowEnabled())
                states = static_cast<std::uint8_t>(states | (1u << bit));
        s_savedButtonStates = states;
        return;
    }
    for (std::size_t bit = 0; bit < buttons.size(); ++bit)
        buttons[bit]->EnableWindow((s_savedButtonStates >> bit) & 1u);
    // A state saved while an image was loaded must not offer
    // Erase-Program-Verify after a refused file has unloaded it.
    if (!m_engine.m_image.IsOpen())
        m_epvButton.EnableWindow(false);
}

void CVexloDlg::LockButtons()
{
    for (CButton* button : {&m_programButton, &m_loadButton, &m_eraseButton, &m_verifyButton, &m_runButton,
                            &m_epvButton, &m_bootVerButton})
        button->EnableWindow(false);
}

void CVexloDlg::OperationWithLock(std::uint8_t command, std::uint16_t tries, std::uint16_t timeoutMs, bool startsChain,
                                  const char* changesDevice)
{
    SaveRestoreButtons(kSaveButtons);
    LockButtons();
    if (startsChain)
        m_epvChain = true;
    if (changesDevice)
        m_deviceChangingOperation = changesDevice;
    IssueRequest(command, tries, timeoutMs);
}

bool CVexloDlg::EngineBusy() const
{
    return m_engine.IsWorkerRunning() && (m_engine.IsRequestPending() || m_notificationsWaiting.load() > 0);
}

void CVexloDlg::IssueRequest(std::uint8_t command, std::uint16_t tries, std::uint16_t timeoutMs)
{
    if (m_queuedRequests.empty() && !EngineBusy()) {
        m_engine.BuildRequest(command, tries, timeoutMs);
        return;
    }
    m_queuedRequests.push_back(QueuedRequest{command, tries, timeoutMs});
    m_host.SetTimer(res::QUEUED_REQUEST_TIMER, res::kQueuedRequestPollMs);
}

void CVexloDlg::IssueQueuedRequest()
{
    // The poll runs while requests wait, and looks again at its next tick
    // while the engine is busy.
    if (m_queuedRequests.empty()) {
        m_host.KillTimer(res::QUEUED_REQUEST_TIMER);
        return;
    }
    if (EngineBusy())
        return;
    const QueuedRequest request = m_queuedRequests.front();
    m_queuedRequests.pop_front();
    m_engine.BuildRequest(request.command, request.tries, request.timeoutMs);
    if (m_queuedRequests.empty())
        m_host.KillTimer(res::QUEUED_REQUEST_TIMER);
}

void CVexloDlg::DropQueuedRequests()
{
    m_queuedRequests.clear();
    m_host.KillTimer(res::QUEUED_REQUEST_TIMER);
}

void CVexloDlg::EndOperationState()
{
    m_epvChain = false;
    m_versionCheck = false;
    m_verification.reset();
    m_deviceChangingOperation.clear();
}

void CVexloDlg::ForgetOperations()
{
    EndOperationState();
    DropQueuedRequests();
}

bool CVexloDlg::ImageCanBeVerified(const char* operation)
{
    if (m_engine.m_image.HasCrcRecord())
        return true;
    // Nothing is sent: erasing a device that could not be verified after
    // programming would leave it in an unknown state.
    AppendLog(loglines::CannotVerifyLine(operation, m_engine.m_image.IsOpen()));
    return false;
}

void CVexloDlg::OnBootVer()
{
    OperationWithLock(CMD_BOOT_INFO, 50, 200, false);
}

void CVexloDlg::OnEpv()
{
    if (ImageCanBeVerified("Erase-Program-Verify"))
        OperationWithLock(CMD_ERASE, 2, 30000, true, "Erase-Program-Verify");
}

void CVexloDlg::OnVerify()
{
    if (ImageCanBeVerified("Verify"))
        OperationWithLock(CMD_READ_CRC, 3, 5000, false);
}

void CVexloDlg::OnErase()
{
    OperationWithLock(CMD_ERASE, 2, 30000, false, "Erase");
}

void CVexloDlg::OnProgram()
{
    OperationWithLock(CMD_PROGRAM, 3, 5000, false, "Program");
}

void CVexloDlg::OnRunApp()
{
    m_engine.BuildRequest(CMD_RUN_APP, 1, 10);
    AppendLog(loglines::kRunApplication);
}

void CVexloDlg::OnLoadHex()
{
    SaveRestoreButtons(kSaveButtons);
    // The file dialog runs its own event loop: the device may be removed,
    // and the window disconnected, before it returns.
    FinishLoad(m_engine.ChooseAndScanImage());
}

void CVexloDlg::FinishLoad(bool loaded)
{
    if (!loaded) {
        AppendLog(loglines::kHexLoadFailed);
        // Why, when a file was chosen but refused: its line and fault.
        if (!m_engine.LoadError().empty())
            AppendLog(m_engine.LoadError());
        // A refused file has unloaded the earlier image; a cancelled
        // choice has kept it, and the buttons with it.
        if (!m_engine.m_image.IsOpen())
            m_epvButton.EnableWindow(false);
        return;
    }
    m_host.RememberFolderOf(dlg::RecentFolder::Image, m_engine.m_image.m_path);
    AppendLog(loglines::kHexLoaded);
    // The three version lines stand together; the file's name follows them.
    for (const std::string& line : loglines::ImageLines(m_engine.m_imageVersion, m_engine.m_imageBuild))
        AppendLog(line);
    AppendLog(loglines::HexFileLine(m_engine.m_image.m_path));
    if (!m_engine.m_image.HasCrcRecord())
        AppendLog(loglines::kNoCrcRecord);
    const protocol::ImageEvidence& evidence = *m_engine.Evidence();
    if (evidence.hasCrcRecord && !evidence.MethodKnown())
        AppendLog(loglines::UnknownCrcMethodLine(evidence.expectedCrc, evidence.xmodemCrc, evidence.ccittCrc));
    if (!m_connected)
        return;  // disconnected meanwhile: the buttons stay locked, and nothing goes out
    m_epvButton.EnableWindow(true);
    // The identity request waits for a free engine like any other, so the
    // request running now (the application information after Connect) and
    // its log lines are not lost.
    IssueRequest(CMD_IMAGE_INFO, CFlashEngine::kImageInfoTries, CFlashEngine::kImageInfoTimeoutMs);
}

namespace {

// A USB id as the VID and PID fields hold it: blanks, an optional 0x, then
// hexadecimal digits up to the first other character.
std::uint32_t ParseHexId(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            break;
        value = (value << 4) | digit;
    }
    return value;
}

}  // namespace

void CVexloDlg::OnConnect()
{
    UpdateData(true);
    if (m_connected)
        Disconnect();
    else
        Connect();
}

void CVexloDlg::Disconnect()
{
    m_connected = false;
    // Nothing of a running operation goes on with the next connection.
    ForgetOperations();
    m_engine.StopWorker();
    StopWatchingDeviceChanges();
    if (m_engine.IsLinkOpen(m_linkKind))
        m_engine.CloseLink();
    AppendLog(loglines::kDeviceDisconnected);
    LockButtons();
    m_connectButton.SetWindowText("Connect");
    m_connectButton.EnableWindow(true);
}

void CVexloDlg::Connect()
{
    const int comPortIndex = m_comPortCombo.GetCurSel();
    const int baudIndex = m_baudCombo.GetCurSel();
    const std::uint32_t vendorId = ParseHexId(m_vidText);
    const std::uint32_t productId = ParseHexId(m_pidText);
    m_vidText = platform::FormatPositional("0x%1!X!", {vendorId});
    m_pidText = platform::FormatPositional("0x%1!X!", {productId});
    const auto udpPort = static_cast<std::uint16_t>(m_udpPort & 0xFFFF);
    const std::uint32_t ipNetworkOrder = ((m_ipAddress & 0xFF) << 24) | ((m_ipAddress & 0xFF00) << 8) |
                                         ((m_ipAddress >> 8) & 0xFF00) | (m_ipAddress >> 24);
    UpdateData(false);

    ForgetOperations();
    m_engine.StopWorker();
    // From here on, notifications the stopped worker left in the queue are dropped.
    ++m_connectionEpoch;
    StopWatchingDeviceChanges();
    if (m_engine.IsLinkOpen(m_linkKind))
        m_engine.CloseLink();
    m_engine.m_usb.SetOwnRemovalWatch(!m_host.ReportsDeviceChangesItself());
    m_engine.OpenLink(m_linkKind, comPortIndex, baudIndex, static_cast<int>(vendorId), static_cast<int>(productId),
                      udpPort, ipNetworkOrder);
    if (!m_engine.IsLinkOpen(m_linkKind))
        return;  // the link has told the user why

    WatchDeviceChanges();
    // A request the last connection left awaiting its answer (and its
    // deadline, its give-up, half a frame) must not hold up or end this
    // connection's first request.
    m_engine.ResetTransaction();
    m_engine.StartWorker(this);
    m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200);
    m_host.SetTimer(res::PROGRESS_TIMER, res::kProgressPeriodMs);
    AppendLog(loglines::kPleaseReset);
    SaveRestoreButtons(kSaveButtons);
    LockButtons();
}

void CVexloDlg::EnableLinkFields(bool serial, bool usb, bool udp)
{
    m_baudCombo.EnableWindow(serial);
    m_comPortCombo.EnableWindow(serial);
    m_vidEdit.EnableWindow(usb);
    m_pidEdit.EnableWindow(usb);
    m_ipAddressCtrl.EnableWindow(udp);
    m_udpPortEdit.EnableWindow(udp);
}

void CVexloDlg::ChooseLink(int serialCheck, int usbCheck, int udpCheck, std::optional<LinkKind> kind,
                           std::optional<LinkKind> fieldsOf)
{
    UpdateData(true);
    m_serialEnable = serialCheck;
    m_usbEnable = usbCheck;
    m_udpEnable = udpCheck;
    if (kind)
        m_linkKind = *kind;
    EnableLinkFields(fieldsOf == LINK_SERIAL, fieldsOf == LINK_USB, fieldsOf == LINK_UDP);
    UpdateData(false);
}

void CVexloDlg::OnSerialEnable()
{
    // The serial box cannot be turned on from the window: a click puts the
    // link choice back to its start-up look and leaves the link as it is.
    ChooseLink(0, 1, 0, std::nullopt, std::nullopt);
}

void CVexloDlg::OnUsbEnable()
{
    ChooseLink(0, 1, 0, LINK_USB, LINK_USB);
}

void CVexloDlg::OnUdpEnable()
{
    ChooseLink(0, 0, 1, LINK_UDP, LINK_UDP);
}

void CVexloDlg::WatchDeviceChanges()
{
    if (m_linkKind != LINK_USB)
        return;
    m_watchingDevice = true;
    m_host.WatchDeviceChanges(m_engine.m_usb.DeviceChangeHandle());
}

void CVexloDlg::StopWatchingDeviceChanges()
{
    if (!m_watchingDevice)
        return;
    m_watchingDevice = false;
    m_host.StopWatchingDeviceChanges();
}

void CVexloDlg::DrainDeviceChanges()
{
    // Take every waiting event first: a removal closes the link, and with it
    // the source of these events.
    struct Change {
        std::uint32_t event;
        std::string path;
    };
    std::vector<Change> changes;
    Change change{};
    while (m_engine.m_usb.TakeDeviceChange(change.event, change.path))
        changes.push_back(change);
    for (const Change& c : changes) {
        if (!m_watchingDevice)
            break;  // the watch ended with the link: the rest is for a closed device
        OnDeviceChange(c.event, c.path);
    }
}

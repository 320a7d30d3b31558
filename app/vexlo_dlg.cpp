// The main window's behaviour: its life with the host, the data exchange,
// the state it opens in, the message map of its controls, the About item,
// the exit question and the engine's notifications handed to the window's
// thread.
#include "app/vexlo_dlg.h"

#include "app/dialog_template.h"
#include "app/ipv4_text.h"
#include "app/resource_ids.h"

using namespace res;

namespace {

constexpr const char* kDefaultIpAddress = "192.168.1.11";
constexpr std::uint32_t kDefaultUdpPortValue = 6234;

}  // namespace

std::uint8_t CVexloDlg::s_savedButtonStates = 0;

CVexloDlg::CVexloDlg(dlg::IDialogHost& host) : m_host(host)
{
    m_engine.m_image.SetFileChooser(&m_host.FileChooser());
}

CVexloDlg::~CVexloDlg()
{
    OnDestroy();
}

void CVexloDlg::OnDestroy()
{
    // No notification may be posted to a window that is going away.
    m_engine.StopWorker();
    StopWatchingDeviceChanges();
}

void CVexloDlg::DoDataExchange(CDataExchange& dx)
{
    DDX_Control(dx, IDC_COM_PORT, m_comPortCombo);
    DDX_Control(dx, IDC_BAUD, m_baudCombo);
    DDX_Control(dx, IDC_PROGRAM, m_programButton);
    DDX_Control(dx, IDC_LOAD_HEX, m_loadButton);
    DDX_Control(dx, IDC_ERASE, m_eraseButton);
    DDX_Control(dx, IDC_VERIFY, m_verifyButton);
    DDX_Control(dx, IDC_RUN_APP, m_runButton);
    DDX_Control(dx, IDC_LOG, m_logEdit);
    DDX_Text(dx, IDC_LOG, m_logText);
    DDX_Control(dx, IDC_PROGRESS, m_progress);
    DDX_Control(dx, IDC_CONNECT, m_connectButton);
    DDX_Control(dx, IDC_EPV, m_epvButton);
    DDX_Control(dx, IDC_BOOT_VER, m_bootVerButton);
    DDX_Check(dx, IDC_SERIAL_ENABLE, m_serialEnable);
    DDX_Check(dx, IDC_USB_ENABLE, m_usbEnable);
    DDX_Control(dx, IDC_SERIAL_ENABLE, m_serialEnableCheck);
    DDX_Control(dx, IDC_USB_ENABLE, m_usbEnableCheck);
    DDX_Control(dx, IDC_VID, m_vidEdit);
    DDX_Control(dx, IDC_PID, m_pidEdit);
    DDX_Text(dx, IDC_VID, m_vidText);
    DDX_Text(dx, IDC_PID, m_pidText);
    DDX_Control(dx, IDC_UDP_ENABLE, m_udpEnableCheck);
    DDX_Check(dx, IDC_UDP_ENABLE, m_udpEnable);
    DDX_IPAddress(dx, IDC_IP_ADDRESS, m_ipAddress);
    DDX_Text(dx, IDC_UDP_PORT, m_udpPort);
    DDX_Control(dx, IDC_IP_ADDRESS, m_ipAddressCtrl);
    DDX_Control(dx, IDC_UDP_PORT, m_udpPortEdit);
}

bool CVexloDlg::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(m_host, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

void CVexloDlg::OnInitDialog()
{
    UpdateData(false);  // the first exchange attaches every control
    SetInitialState();
}

void CVexloDlg::SetInitialState()
{
    m_epvChain = false;
    for (CButton* button : {&m_programButton, &m_loadButton, &m_eraseButton, &m_verifyButton, &m_runButton,
                            &m_epvButton, &m_bootVerButton})
        button->EnableWindow(false);
    m_connectButton.EnableWindow(true);
    m_connected = false;
    m_vidText = "0x4D8";
    m_pidText = "0x03C";
    m_serialEnable = 0;
    m_usbEnable = 1;
    m_linkKind = LINK_USB;
    for (CWnd* field : std::initializer_list<CWnd*>{&m_baudCombo, &m_comPortCombo, &m_vidEdit, &m_pidEdit,
                                                    &m_ipAddressCtrl, &m_udpPortEdit})
        field->EnableWindow(false);
    ParseDottedIpv4(kDefaultIpAddress, m_ipAddress);
    m_udpPort = kDefaultUdpPortValue;
    UpdateData(false);
}

bool CVexloDlg::OnCommand(int id)
{
    switch (id) {
    case IDOK:
        OnOK();
        return true;
    case IDCANCEL:
        OnCancel();
        return true;
    case IDC_CONNECT:
        OnConnect();
        return true;
    case IDC_ERASE:
        OnErase();
        return true;
    case IDC_LOAD_HEX:
        OnLoadHex();
        return true;
    case IDC_PROGRAM:
        OnProgram();
        return true;
    case IDC_VERIFY:
        OnVerify();
        return true;
    case IDC_EPV:
        OnEpv();
        return true;
    case IDC_RUN_APP:
        OnRunApp();
        return true;
    case IDC_BOOT_VER:
        OnBootVer();
        return true;
    case IDC_SERIAL_ENABLE:
        OnSerialEnable();
        return true;
    case IDC_USB_ENABLE:
        OnUsbEnable();
        return true;
    case IDC_UDP_ENABLE:
        OnUdpEnable();
        return true;
    default:
        return false;
    }
}

void CVexloDlg::ApplyLaunchOptions(const LaunchOptions& options)
{
    if (options.udp) {
        m_ipAddress = options.udp->address;
        m_udpPort = options.udp->port;
        ShowEthernetControls();
        UpdateData(false);
        OnUdpEnable();
    } else if (options.serialDevice) {
        m_engine.m_serial.SetPortOverride(*options.serialDevice, kSerialOverrideBaud);
        ChooseLink(1, 0, 0, LINK_SERIAL, std::nullopt);
    }
    // Connect on the USB link opens only the device chosen, and says so by
    // name when it is not there.
    m_engine.m_usb.SetSelection(options.usbSerial, options.usbPath);
}

void CVexloDlg::ShowEthernetControls()
{
    // The Ethernet frame and every control laid out inside it.
    const std::vector<dlg::TemplateControl> controls = m_host.TemplateControls();
    const dlg::DialogItem* frame = nullptr;
    for (const dlg::TemplateControl& control : controls)
        if (control.item->kind == dlg::ItemKind::GroupBox && std::string_view(control.item->caption) == "Ethernet")
            frame = control.item;
    if (!frame)
        return;
    for (const dlg::TemplateControl& control : controls) {
        const dlg::DialogItem& item = *control.item;
        const bool inside = item.x >= frame->x && item.y >= frame->y && item.x + item.cx <= frame->x + frame->cx &&
                            item.y + item.cy <= frame->y + frame->cy;
        if (inside && control.peer)
            CWnd(control.peer).ShowWindow(dlg::kSwShow);
    }
}

void CVexloDlg::Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload)
{
    // Runs on the worker thread: the host queues the notification for the
    // window's thread with its own copy of the payload and the connection's
    // epoch.
    auto posted = std::make_unique<dlg::NotificationPayload>();
    posted->bytes = std::move(payload);
    posted->connectionEpoch = m_connectionEpoch.load();
    ++m_notificationsWaiting;
    if (!m_host.PostNotification(message, wParam, std::move(posted)))
        --m_notificationsWaiting;  // never coming: requests that wait must not wait for it
}

void CVexloDlg::OnNotification(std::uint32_t message, std::uint32_t wParam, const dlg::NotificationPayload& payload)
{
    --m_notificationsWaiting;
    if (payload.connectionEpoch != m_connectionEpoch.load())
        return;  // an earlier connection's: its worker and link are gone
    if (message == platform::WM_BOOT_RESPONSE)
        OnBootResponse(wParam, payload.bytes);
    else if (message == platform::WM_BOOT_NORESPONSE)
        OnBootNoResponse(wParam);
}

bool CVexloDlg::OnSysCommand(unsigned id)
{
    if ((id & 0xFFF0u) != IDM_ABOUTBOX)
        return false;  // the window system's own command
    m_host.ShowAboutBox();
    return true;
}

bool CVexloDlg::ConfirmExit()
{
    platform::IMessageSink& messages = m_host.Messages();
    if (m_deviceChangingOperation.empty())
        return messages.AskYesNo("Confirm Exit?", "Exit", true);
    // Leaving in the middle of an erase or of programming leaves the device
    // without a whole application: a hasty Enter must not do that.
    return messages.AskYesNo(m_deviceChangingOperation +
                                 " is running: exiting now leaves the device unfinished.\n"
                                 "Exit anyway?",
                             "Exit", false);
}

void CVexloDlg::OnCancel()
{
    if (ConfirmExit())
        m_host.EndDialog(IDCANCEL);
}

void CVexloDlg::OnOK()
{
    // Enter ends the window only after the same question as Cancel: a
    // stray Enter must not end a programming run.
    if (!ConfirmExit())
        return;
    if (!UpdateData(true))
        return;
    m_host.EndDialog(IDOK);
}

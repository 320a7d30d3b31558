// The main window: construction from template 102, the data exchange, the
// state it opens in, the About box, the exit question and the engine's
// notifications handed to the window's thread.
#include "app/vexlo_dlg.h"

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/data_exchange.h"
#include "app/ip_address_ctrl.h"
#include "app/log_edit.h"
#include "app/resource_ids.h"
#include "platform/message_sink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>

#include <arpa/inet.h>

#include <string_view>

using namespace res;

namespace {

constexpr const char* kDefaultIpAddress = "192.168.1.11";
constexpr std::uint32_t kDefaultUdpPortValue = 6234;
// How often a queued request looks whether the engine is free.
constexpr int kQueuedRequestPollMs = 5;

}  // namespace

std::uint8_t CVexloDlg::s_savedButtonStates = 0;

void CVexloDlg::DeleteLater::operator()(QObject* object) const
{
    object->deleteLater();
}

CVexloDlg::CVexloDlg(QWidget* parent) : QDialog(parent), m_hIcon(AppIcon())
{
    // A fixed dialog frame: title, window menu and close box; no minimise or
    // maximise box, no sizing border.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    dlg::BuildDialog(*this, dlg::MainDialogTemplate(), m_hIcon, m_controls);

    m_fileChooser.SetOwner(this);
    m_engine.m_image.SetFileChooser(&m_fileChooser);

    m_progressTimer.setInterval(kProgressPeriodMs);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { OnTimer(PROGRESS_TIMER); });

    m_queuedRequestTimer.setSingleShot(true);
    m_queuedRequestTimer.setInterval(kQueuedRequestPollMs);
    connect(&m_queuedRequestTimer, &QTimer::timeout, this, &CVexloDlg::IssueQueuedRequest);

    OnInitDialog();
    ConnectHandlers();
}

CVexloDlg::~CVexloDlg()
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
    CDataExchange dx(m_controls, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

void CVexloDlg::OnInitDialog()
{
    UpdateData(false);  // the first exchange attaches every control

    // The About item: the window's context menu and F1 stand for the window
    // menu of the desktop this dialog was laid out for.
    auto* about = new QShortcut(QKeySequence::HelpContents, this);
    connect(about, &QShortcut::activated, this, [this] { OnSysCommand(IDM_ABOUTBOX); });

    setWindowIcon(m_hIcon);
    SetInitialState();

    setAcceptDrops(true);
    connect(m_logEdit, &CLogEdit::SaveLogRequested, this, &CVexloDlg::OnSaveLog);
    connect(m_logEdit, &CLogEdit::ClearLogRequested, this, &CVexloDlg::OnClearLog);
    connect(m_logEdit, &CLogEdit::AboutRequested, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
}

void CVexloDlg::SetInitialState()
{
    m_epvChain = false;
    for (QPushButton* button : {m_programButton, m_loadButton, m_eraseButton, m_verifyButton, m_runButton,
                                m_epvButton, m_bootVerButton})
        button->setEnabled(false);
    m_connectButton->setEnabled(true);
    m_connected = false;
    m_vidText = "0x4D8";
    m_pidText = "0x03C";
    m_serialEnable = 0;
    m_usbEnable = 1;
    m_linkKind = LINK_USB;
    for (QWidget* field : std::initializer_list<QWidget*>{m_baudCombo, m_comPortCombo, m_vidEdit, m_pidEdit,
                                                          m_ipAddressCtrl, m_udpPortEdit})
        field->setEnabled(false);
    in_addr address{};
    ::inet_pton(AF_INET, kDefaultIpAddress, &address);
    m_ipAddress = ntohl(address.s_addr);
    m_udpPort = kDefaultUdpPortValue;
    UpdateData(false);
}

void CVexloDlg::ConnectHandlers()
{
    const std::pair<QPushButton*, void (CVexloDlg::*)()> buttons[] = {
        {m_connectButton, &CVexloDlg::OnConnect}, {m_eraseButton, &CVexloDlg::OnErase},
        {m_loadButton, &CVexloDlg::OnLoadHex},    {m_programButton, &CVexloDlg::OnProgram},
        {m_verifyButton, &CVexloDlg::OnVerify},   {m_epvButton, &CVexloDlg::OnEpv},
        {m_runButton, &CVexloDlg::OnRunApp},      {m_bootVerButton, &CVexloDlg::OnBootVer},
    };
    for (const auto& [button, handler] : buttons)
        connect(button, &QPushButton::clicked, this, handler);
    connect(m_serialEnableCheck, &QCheckBox::clicked, this, &CVexloDlg::OnSerialEnable);
    connect(m_usbEnableCheck, &QCheckBox::clicked, this, &CVexloDlg::OnUsbEnable);
    connect(m_udpEnableCheck, &QCheckBox::clicked, this, &CVexloDlg::OnUdpEnable);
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
    const dlg::DialogItem* frame = nullptr;
    for (const auto& entry : m_controls.Entries())
        if (entry.item->kind == dlg::ItemKind::GroupBox && std::string_view(entry.item->caption) == "Ethernet")
            frame = entry.item;
    if (!frame)
        return;
    const QRect area(frame->x, frame->y, frame->cx, frame->cy);
    for (const auto& entry : m_controls.Entries()) {
        const dlg::DialogItem& item = *entry.item;
        if (area.contains(QRect(item.x, item.y, item.cx, item.cy)))
            entry.control->setVisible(true);
    }
}

void CVexloDlg::Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload)
{
    // Runs on the worker thread: the handler is queued for the window's
    // thread with its own copy of the payload and the connection's epoch.
    // Posts still queued when the window goes are dropped with it.
    const std::uint32_t epoch = m_connectionEpoch.load();
    ++m_notificationsWaiting;
    QMetaObject::invokeMethod(
        this,
        [this, epoch, message, wParam, payload = std::move(payload)] {
            --m_notificationsWaiting;
            if (epoch != m_connectionEpoch.load())
                return;  // an earlier connection's: its worker and link are gone
            HandleNotification(message, wParam, payload);
        },
        Qt::QueuedConnection);
}

void CVexloDlg::HandleNotification(std::uint32_t message, std::uint32_t wParam,
                                   const std::vector<std::uint8_t>& payload)
{
    if (message == platform::WM_BOOT_RESPONSE)
        OnBootResponse(wParam, payload);
    else if (message == platform::WM_BOOT_NORESPONSE)
        OnBootNoResponse(wParam);
}

void CVexloDlg::OnSysCommand(unsigned id)
{
    if ((id & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
    }
    // Every other command of the window menu is the window system's own.
}

void CVexloDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromUtf8(kAboutMenuText));
    about->setShortcut(QKeySequence::HelpContents);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    menu.exec(event->globalPos());
}

void CVexloDlg::keyPressEvent(QKeyEvent* event)
{
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // A focused push button takes Enter itself; here it reached the
        // dialog from a check box, an edit box or the log: the OK command.
        OnOK();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape: reject(), the exit question
}

void CVexloDlg::reject()
{
    OnCancel();
}

bool CVexloDlg::ConfirmExit()
{
    if (m_deviceChangingOperation.empty())
        return platform::MessageSink().AskYesNo("Confirm Exit?", "Exit", true);
    // Leaving in the middle of an erase or of programming leaves the device
    // without a whole application: a hasty Enter must not do that.
    return platform::MessageSink().AskYesNo(m_deviceChangingOperation +
                                                " is running: exiting now leaves the device unfinished.\n"
                                                "Exit anyway?",
                                            "Exit", false);
}

void CVexloDlg::OnCancel()
{
    if (ConfirmExit())
        QDialog::reject();
}

void CVexloDlg::OnOK()
{
    // Enter ends the window only after the same question as Cancel: a
    // stray Enter must not end a programming run.
    if (!ConfirmExit())
        return;
    if (!UpdateData(true))
        return;
    QDialog::accept();
}

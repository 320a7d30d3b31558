// The main window (template 102): the controls, the members bound to them,
// the operation commands, the reactions to the engine's notifications, the
// progress bar, device removal and the log box. It owns the engine.
#pragma once
#include "app/dialog_builder.h"
#include "app/launch_options.h"
#include "app/qt_file_chooser.h"
#include "platform/notify.h"
#include "protocol/commands.h"
#include "protocol/flash_engine.h"

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CIPAddressCtrl;
class CLogEdit;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;

class CVexloDlg : public QDialog, public platform::INotifyTarget {
    Q_OBJECT
public:
    // Modes of SaveRestoreButtons.
    static constexpr int kSaveButtons = 1;
    static constexpr int kRestoreButtons = 2;

    explicit CVexloDlg(QWidget* parent = nullptr);
    ~CVexloDlg() override;

    // The development options: the UDP or serial link in place of USB.
    void ApplyLaunchOptions(const LaunchOptions& options);

    QWidget* GetDlgItem(int id) const { return m_controls.Item(id); }
    // Members into controls (false) or controls into members (true).
    bool UpdateData(bool saveAndValidate = true);

    // The engine's notifications; called on the worker thread, handled on
    // the window's thread in the order posted, each with its own payload.
    void Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload) override;

    // Command handlers.
    void OnConnect();
    void OnBootVer();
    void OnEpv();
    void OnVerify();
    void OnErase();
    void OnProgram();
    void OnRunApp();
    void OnLoadHex();
    void OnSerialEnable();
    void OnUsbEnable();
    void OnUdpEnable();
    // Escape, the close box and the window menu's Close: the exit question.
    void OnCancel();
    // Enter where no push button has the focus: the same exit question.
    void OnOK();
    void OnSysCommand(unsigned id);
    // The log box's own items: Save Log… asks for a file, SaveLogTo writes
    // the log there (false, and a message, when it cannot); Clear Log.
    void OnSaveLog();
    bool SaveLogTo(const std::string& path);
    void OnClearLog();
    // A Hex file dropped on the window: what Load Hex File does with the
    // file the technician chose. Refused while Load Hex File is disabled.
    bool OnDropHexFile(const std::string& path);
    // The one local .hex file a drag carries; nothing for anything else.
    static std::optional<std::string> DroppedHexFile(const class QMimeData* data);

    // Notification handlers.
    long OnBootResponse(std::uint32_t command, const std::vector<std::uint8_t>& payload);
    long OnBootNoResponse(std::uint32_t command);
    void OnTimer(int timerId);
    // A device-change event of the USB link's removal watch, naming the
    // device's path (empty when the event names none).
    bool OnDeviceChange(std::uint32_t event, const std::string& path);

    void SaveRestoreButtons(int mode);
    void AppendLog(const std::string& text);
    void ClearLog();

    // Members bound to the controls, in declaration order.
    QIcon m_hIcon;
    CFlashEngine m_engine;
    bool m_epvChain = false;
    bool m_connected = false;
    LinkKind m_linkKind = LINK_USB;
    QComboBox* m_comPortCombo = nullptr;
    QComboBox* m_baudCombo = nullptr;
    QPushButton* m_programButton = nullptr;
    QPushButton* m_loadButton = nullptr;
    QPushButton* m_eraseButton = nullptr;
    QPushButton* m_verifyButton = nullptr;
    QPushButton* m_runButton = nullptr;
    CLogEdit* m_logEdit = nullptr;
    std::string m_logText;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_connectButton = nullptr;
    QPushButton* m_epvButton = nullptr;
    QPushButton* m_bootVerButton = nullptr;
    int m_serialEnable = 0;
    int m_usbEnable = 0;
    QCheckBox* m_serialEnableCheck = nullptr;
    QCheckBox* m_usbEnableCheck = nullptr;
    QLineEdit* m_vidEdit = nullptr;
    QLineEdit* m_pidEdit = nullptr;
    std::string m_vidText;
    std::string m_pidText;
    QCheckBox* m_udpEnableCheck = nullptr;
    int m_udpEnable = 0;
    std::uint32_t m_ipAddress = 0;
    std::uint32_t m_udpPort = 0;
    CIPAddressCtrl* m_ipAddressCtrl = nullptr;
    QLineEdit* m_udpPortEdit = nullptr;

    // The enabled states of the eight operation buttons that the last save
    // found, bit n for the button of bit n; one for the whole program.
    static std::uint8_t s_savedButtonStates;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override;

private:
    void DoDataExchange(class CDataExchange& dx);
    void OnInitDialog();
    // The log lines and the state after a load, whichever way the file came.
    void FinishLoad(bool loaded);
    // The file a drop of `data` loads now; nothing when it may not load.
    std::optional<std::string> FileToLoadFromDrop(const class QMimeData* data) const;
    void SetInitialState();
    void ConnectHandlers();
    // Disables the seven operation buttons other than Connect.
    void LockButtons();
    // The eight operation buttons in the order of their bits.
    std::vector<QPushButton*> OperationButtons() const;
    // `changesDevice` names an operation that leaves the device unfinished
    // when the window goes in its middle (nullptr for the others).
    void OperationWithLock(std::uint8_t command, std::uint16_t tries, std::uint16_t timeoutMs, bool startsChain,
                           const char* changesDevice = nullptr);
    // Builds a request once the engine is free: an answer still due to the
    // request before (the image information after Load Hex File, the
    // application information after Connect) would otherwise end the new
    // request unseen, and the operation would never report back. Requests
    // that wait go out in the order they were asked for.
    void IssueRequest(std::uint8_t command, std::uint16_t tries, std::uint16_t timeoutMs);
    void IssueQueuedRequest();
    // Whether a new request has to wait: one runs, or the notification that
    // ended the last one is still queued (a give-up that drops the waiting
    // requests, or an answer whose handling comes first).
    bool EngineBusy() const;
    void DropQueuedRequests();
    // Ends whatever operation the window was carrying out: the chain, the
    // version check, the running operation's name and the waiting requests.
    void ForgetOperations();
    // The chain, the version and region checks and the running operation's
    // name, all ended.
    void EndOperationState();
    // Erase-Program-Verify and Verify need an image with a CRC record: the
    // device can verify nothing else. Logs why when it is missing.
    bool ImageCanBeVerified(const char* operation);
    void Disconnect();
    void Connect();
    // The exit question: plain "Confirm Exit?" when idle, a warning with No
    // as the default while an operation that changes the device runs.
    bool ConfirmExit();
    // The engine's notification, on the window's thread.
    void HandleNotification(std::uint32_t message, std::uint32_t wParam, const std::vector<std::uint8_t>& payload);
    // Shows the link fields of the three links as the check boxes select.
    void EnableLinkFields(bool serial, bool usb, bool udp);
    // Sets the three check boxes, the link (when given) and the link fields
    // enabled (those of `fieldsOf`, none when not given), with an exchange
    // from the controls before and one to them after.
    void ChooseLink(int serialCheck, int usbCheck, int udpCheck, std::optional<LinkKind> kind,
                    std::optional<LinkKind> fieldsOf);
    // The end of programming or of a verification: the saved buttons back,
    // and Verify and Run Application usable.
    void GiveButtonsBackAfterProgramming();
    // The answer to CMD_READ_CRC, and the application information that a
    // matching CRC asks for when the image has a version record.
    void OnCrcAnswer(const std::vector<std::uint8_t>& payload);
    void OnVersionCheckAnswer(const std::vector<std::uint8_t>& appInfo);
    // After the CRC and the version: the device's CRC over each region the
    // image writes outside its CRC range, one request at a time.
    void CheckOutsideRegions();
    void OnRegionCrcAnswer(const std::vector<std::uint8_t>& payload);
    // Logs the outcome of a verification and ends it as the CRC answer does.
    void FinishVerification(bool holdsImage);
    // Ends a verification without an outcome (the device is gone).
    void EndVerification();
    // The closing step of both notifications; their result.
    long CloseNotification();
    void ShowEthernetControls();
    void SetProgress(int done, int total);

    // Removal watch of the opened USB device.
    void WatchDeviceChanges();
    void StopWatchingDeviceChanges();
    void DrainDeviceChanges();

    struct DeleteLater {
        void operator()(QObject* object) const;
    };

    dlg::CDialogControls m_controls;
    CQtFileChooser m_fileChooser;
    QTimer m_progressTimer;
    struct QueuedRequest {
        std::uint8_t command;
        std::uint16_t tries;
        std::uint16_t timeoutMs;
    };
    std::deque<QueuedRequest> m_queuedRequests;
    QTimer m_queuedRequestTimer;
    // Each Connect starts a new epoch. A notification carries the epoch in
    // which the engine posted it; one of an earlier connection, still queued
    // when Connect ran, is dropped: it belongs to a worker and a link that
    // are gone, and acting on it would disturb the new connection.
    std::atomic<std::uint32_t> m_connectionEpoch{0};
    // Notifications posted and not yet handled (or dropped).
    std::atomic<int> m_notificationsWaiting{0};
    // The CMD_APP_INFO in flight is the check after a matching CRC.
    bool m_versionCheck = false;
    // The CMD_READ_CRC in flight checks OutsideRegions()[m_regionIndex].
    bool m_regionCheck = false;
    std::size_t m_regionIndex = 0;
    // The running operation that changes the device (Erase-Program-Verify,
    // Erase, Program); empty when none runs.
    std::string m_deviceChangingOperation;
    std::unique_ptr<QSocketNotifier, DeleteLater> m_deviceWatch;
};

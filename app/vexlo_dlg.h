// The main window's behaviour (template 102), the same under every window
// system: the members bound to the controls, the operation commands, the
// reactions to the engine's notifications, the progress bar, device removal,
// the exit question and the log box. It owns the engine. It reaches its
// controls through the wrappers of window_controls.h and the window system
// through the host (dialog_host.h), which calls its handlers back.
#pragma once
#include "app/data_exchange.h"
#include "app/dialog_host.h"
#include "app/launch_options.h"
#include "app/window_controls.h"
#include "platform/notify.h"
#include "protocol/commands.h"
#include "protocol/flash_engine.h"
#include "protocol/verification.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CVexloDlg : public platform::INotifyTarget {
public:
    // Modes of SaveRestoreButtons.
    static constexpr int kSaveButtons = 1;
    static constexpr int kRestoreButtons = 2;

    // The host outlives the behaviour. Nothing touches a control before
    // OnInitDialog.
    explicit CVexloDlg(dlg::IDialogHost& host);
    ~CVexloDlg() override;
    CVexloDlg(const CVexloDlg&) = delete;
    CVexloDlg& operator=(const CVexloDlg&) = delete;

    // The host has made every control of the template: the first exchange
    // attaches the wrappers, and the window takes its opening state.
    void OnInitDialog();
    // The window is going: no notification is posted after this, and the
    // device watch ends. The destructor does it too.
    void OnDestroy();

    // The development options: the UDP or serial link in place of USB.
    void ApplyLaunchOptions(const LaunchOptions& options);

    // Members into controls (false) or controls into members (true).
    bool UpdateData(bool saveAndValidate = true);

    // The engine's notifications; called on the worker thread and handed to
    // the host, which delivers each to OnNotification on the window's
    // thread in the order posted.
    void Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload) override;
    void OnNotification(std::uint32_t message, std::uint32_t wParam, const dlg::NotificationPayload& payload);

    // The message map of the controls: the handler of a click on the
    // control `id`, and the dialog's OK (1) and Cancel (2). False for an id
    // without a handler.
    bool OnCommand(int id);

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
    // The window menu's commands: true for the About item, which it
    // handles; false for the window system's own commands.
    bool OnSysCommand(unsigned id);
    // The log box's own items: Save Log… asks for a file, SaveLogTo writes
    // the log there (false, and a message, when it cannot); Clear Log.
    void OnSaveLog();
    bool SaveLogTo(const std::string& path);
    // The name Save Log writes for the name chosen: with ".txt" added when
    // the file's name has no dot at all, as the file dialogs add it.
    static std::string LogFileName(const std::string& chosen);
    void OnClearLog();
    // Whether a file dropped now may load: Load Hex File is enabled and no
    // other modal window of the program is open.
    bool CanTakeDrop() const;
    // The one Hex file among the dropped files: exactly one file, named as
    // the file dialog's filter names a Hex file (*.hex, any case).
    static std::optional<std::string> DroppedHexFile(const std::vector<std::string>& paths);
    // A Hex file dropped on the window: what Load Hex File does with the
    // file the technician chose. Refused (false) while a drop may not load.
    bool OnDropHexFile(const std::string& path);

    // Notification handlers.
    long OnBootResponse(std::uint32_t command, const std::vector<std::uint8_t>& payload);
    long OnBootNoResponse(std::uint32_t command);
    void OnTimer(unsigned timerId);
    // A device-change event of the removal watch, naming the device's path
    // (empty when the event names none).
    bool OnDeviceChange(std::uint32_t event, const std::string& path);
    // Takes the events the USB link's own watch has collected and handles
    // each as OnDeviceChange.
    void DrainDeviceChanges();

    void SaveRestoreButtons(int mode);
    void AppendLog(const std::string& text);
    void ClearLog();

    // Members bound to the controls, in declaration order.
    CFlashEngine m_engine;
    bool m_epvChain = false;
    bool m_connected = false;
    LinkKind m_linkKind = LINK_USB;
    CComboBox m_comPortCombo;
    CComboBox m_baudCombo;
    CButton m_programButton;
    CButton m_loadButton;
    CButton m_eraseButton;
    CButton m_verifyButton;
    CButton m_runButton;
    CEdit m_logEdit;
    std::string m_logText;
    CProgressCtrl m_progress;
    CButton m_connectButton;
    CButton m_epvButton;
    CButton m_bootVerButton;
    int m_serialEnable = 0;
    int m_usbEnable = 0;
    CButton m_serialEnableCheck;
    CButton m_usbEnableCheck;
    CEdit m_vidEdit;
    CEdit m_pidEdit;
    std::string m_vidText;
    std::string m_pidText;
    CButton m_udpEnableCheck;
    int m_udpEnable = 0;
    std::uint32_t m_ipAddress = 0;
    std::uint32_t m_udpPort = 0;
    CIPAddressCtrl m_ipAddressCtrl;
    CEdit m_udpPortEdit;

    // The enabled states of the eight operation buttons that the last save
    // found, bit n for the button of bit n; one for the whole program.
    static std::uint8_t s_savedButtonStates;

private:
    void DoDataExchange(CDataExchange& dx);
    // The log lines and the state after a load, whichever way the file came.
    void FinishLoad(bool loaded);
    void SetInitialState();
    // Disables the seven operation buttons other than Connect.
    void LockButtons();
    // The eight operation buttons in the order of their bits.
    std::vector<CButton*> OperationButtons();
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
    // Whether Save Log may write `path`: it is new, or the user says to
    // replace it (No is the default).
    bool ConfirmReplace(const std::string& path);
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
    // A verification's answers, handed to protocol::CVerification, which
    // weighs them and says what to ask next: the CRC of the CRC range (the
    // answer that starts it) or of a region outside it, and the application
    // information that a matching CRC asks for when the image has a version
    // record.
    void OnCrcAnswer(const std::vector<std::uint8_t>& payload);
    void OnVersionCheckAnswer(const std::vector<std::uint8_t>& appInfo);
    // After an answer: the verdict's lines and the end, or the next request.
    // While disconnected only a failure is said; nothing is asked or claimed.
    void ContinueVerification();
    // Ends a verification without an outcome (the device is gone).
    void EndVerification();
    // The closing step of both notifications; their result.
    long CloseNotification();
    void ShowEthernetControls();
    void SetProgress(int done, int total);

    // Run by the progress timer: a serial device that the port reports gone
    // is handled as a USB removal is.
    void CheckSerialDeviceGone();
    // Removal watch of the opened USB device.
    void WatchDeviceChanges();
    void StopWatchingDeviceChanges();

    dlg::IDialogHost& m_host;
    struct QueuedRequest {
        std::uint8_t command;
        std::uint16_t tries;
        std::uint16_t timeoutMs;
    };
    std::deque<QueuedRequest> m_queuedRequests;
    // Each Connect starts a new epoch. A notification carries the epoch in
    // which the engine posted it; one of an earlier connection, still queued
    // when Connect ran, is dropped: it belongs to a worker and a link that
    // are gone, and acting on it would disturb the new connection.
    std::atomic<std::uint32_t> m_connectionEpoch{0};
    // Notifications posted and not yet handled (or dropped).
    std::atomic<int> m_notificationsWaiting{0};
    // The CMD_APP_INFO in flight is the check after a matching CRC.
    bool m_versionCheck = false;
    // The verification running since the answer to its first CRC request;
    // empty otherwise (the next CRC answer starts one).
    std::optional<protocol::CVerification> m_verification;
    // The running operation that changes the device (Erase-Program-Verify,
    // Erase, Program); empty when none runs.
    std::string m_deviceChangingOperation;
    // The host watches the opened USB device for its removal.
    bool m_watchingDevice = false;
};

// The main window on Linux: a Qt dialog built from template 102 that hosts
// the window's behaviour (CVexloDlg). It makes the controls and their
// peers, binds clicks, keys, the window's context menu and F1 to the
// behaviour's handlers, runs its timers, delivers the engine's
// notifications on the window's thread, takes dropped Hex files, offers the
// log box's menu, shows the desktop's file dialogs and message boxes and
// the About box, and watches the opened USB device for its removal.
#pragma once
#include "app/dialog_host.h"
#include "app/qt/dialog_builder.h"
#include "app/qt/qt_control_peer.h"
#include "app/qt/qt_file_chooser.h"
#include "app/vexlo_dlg.h"

#include <QDialog>
#include <QIcon>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CLogEdit;
class QMimeData;
class QSocketNotifier;
class QTimer;

class CQtVexloDlg : public QDialog, public dlg::IDialogHost {
    Q_OBJECT
public:
    explicit CQtVexloDlg(QWidget* parent = nullptr);
    ~CQtVexloDlg() override;

    // The behaviour: its members, handlers and state.
    CVexloDlg& Dlg() { return m_dlg; }
    const CVexloDlg& Dlg() const { return m_dlg; }

    // The widget of the control with this id; nullptr for none.
    QWidget* GetDlgItem(int id) const { return m_controls.Item(id); }
    CLogEdit* LogEdit() const;

    // The one local .hex file a drag carries; nothing for anything else.
    static std::optional<std::string> DroppedHexFile(const QMimeData* data);

    // dlg::IDialogHost
    dlg::IControlPeer* ControlPeer(int id) override;
    std::vector<dlg::TemplateControl> TemplateControls() override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    bool PostNotification(std::uint32_t message, std::uint32_t wParam,
                          std::unique_ptr<dlg::NotificationPayload> payload) override;
    platform::IMessageSink& Messages() override;
    platform::IFileChooser& FileChooser() override;
    std::optional<std::string> ChooseSaveLogFile(const std::string& suggestedName) override;
    void RememberFolderOf(dlg::RecentFolder kind, const std::string& filePath) override;
    void ShowAboutBox() override;
    void WatchDeviceChanges(platform::WaitHandle handle) override;
    void StopWatchingDeviceChanges() override;
    bool IsModalWindowOpen() const override;
    void EndDialog(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override;

private:
    void ConnectHandlers();
    // The file a drop of `data` loads now; nothing when it may not load.
    std::optional<std::string> FileToLoadFromDrop(const QMimeData* data) const;

    struct DeleteLater {
        void operator()(QObject* object) const;
    };

    QIcon m_hIcon;
    dlg::CDialogControls m_controls;
    // One peer per control of the template, in template order.
    std::vector<std::unique_ptr<CQtControlPeer>> m_peers;
    std::map<int, CQtControlPeer*> m_peerById;
    CQtFileChooser m_fileChooser;
    std::map<unsigned, std::unique_ptr<QTimer>> m_timers;
    std::unique_ptr<QSocketNotifier, DeleteLater> m_deviceWatch;
    // Last: it goes first, while everything it reaches is still there.
    CVexloDlg m_dlg;
};

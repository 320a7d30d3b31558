// The Win32 host of the main window: the dialog made by Windows' dialog
// manager from template 102, a peer per control, and the dialog procedure
// that is the window's message map. It hands clicks, timers, the engine's
// notifications, device changes, the window menu, dropped files and the
// log box's menu to the behaviour (CVexloDlg), and carries out what the
// behaviour asks of a window system (dialog_host.h).
#pragma once
#include "app/dialog_host.h"
#include "app/launch_options.h"
#include "app/win32/control_peer_win32.h"
#include "app/win32/device_watch_win32.h"
#include "app/win32/dialog_template_win32.h"
#include "app/win32/file_drop_target_win32.h"
#include "app/win32/message_box_win32.h"

#include <shellapi.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CVexloDlg;

namespace win32 {

class CWin32DialogHost final : public dlg::IDialogHost, private platform::IFileChooser {
public:
    // `instance` holds the icon, the string and the templates' icon.
    explicit CWin32DialogHost(HINSTANCE instance);
    ~CWin32DialogHost() override;
    CWin32DialogHost(const CWin32DialogHost&) = delete;
    CWin32DialogHost& operator=(const CWin32DialogHost&) = delete;

    // Runs the dialog modally around `behaviour` (DialogBoxIndirectParamW),
    // opened with `options`; returns IDOK or IDCANCEL when it has ended.
    INT_PTR DoModal(CVexloDlg& behaviour, const LaunchOptions& options);
    // The same dialog without its own message loop, for the tests: the
    // caller pumps messages and ends it with Destroy().
    HWND Create(CVexloDlg& behaviour, const LaunchOptions& options);
    void Destroy();

    HWND Window() const { return m_window; }
    // The message boxes of the program: the links' failures and the
    // window's questions (set as the process's sink by the program).
    CWin32MessageSink& MessageBoxes() { return m_messages; }
    // What OLE asks while a drag moves over the window (for the tests,
    // which drag without a mouse).
    IDropTarget& DropTarget() { return m_dropTarget; }
    // The message that loads the files of an OLE drop, posted by Drop.
    static constexpr UINT kLoadDropped = WM_APP + 2;

    // dlg::IDialogHost
    dlg::IControlPeer* ControlPeer(int id) override;
    std::vector<dlg::TemplateControl> TemplateControls() override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    bool PostNotification(std::uint32_t message, std::uint32_t wParam,
                          std::unique_ptr<dlg::NotificationPayload> payload) override;
    platform::IMessageSink& Messages() override { return m_messages; }
    platform::IFileChooser& FileChooser() override { return *this; }
    std::optional<std::string> ChooseSaveLogFile(const std::string& suggestedName) override;
    void RememberFolderOf(dlg::RecentFolder kind, const std::string& filePath) override;
    void ShowAboutBox() override;
    void WatchDeviceChanges(platform::WaitHandle handle) override;
    void StopWatchingDeviceChanges() override;
    bool ReportsDeviceChangesItself() const override { return true; }
    bool IsModalWindowOpen() const override;
    void EndDialog(int result) override;

    // The items of the log box's context menu, with the About item.
    enum LogMenuItem : UINT { kLogCopy = 1, kLogSelectAll, kLogSave, kLogClear, kLogAbout };

private:
    // platform::IFileChooser: Load Hex File's Open dialog.
    std::optional<std::string> ChooseOpenFile(const std::string& filter) override;

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog(HWND window);
    void OnDestroy();
    void AddAboutItem();
    void SetIcons();
    bool PaintIcon();
    void CenterOnWorkArea();
    // The interface a WM_DEVICECHANGE names; empty for codes without one.
    std::string DeviceChangeName(WPARAM event, LPARAM data) const;
    void OnDropFiles(HDROP drop);
    // Whether a drop of these files would load one now, and the drop.
    bool WouldTakeDrop(const std::vector<std::string>& paths) const;
    void TakeDrop(const std::vector<std::string>& paths);
    // An OLE drop: its files are kept and their load posted, so that
    // IDropTarget::Drop returns at once. Explorer's drag loop waits for
    // Drop: a load of a large image, or a refusal box left open, would
    // freeze the Explorer window the file came from.
    void PostDrop(const std::vector<std::string>& paths);
    void OnLoadDropped();
    void OnContextMenu(HWND control, LPARAM at);
    // Deletes the notifications and messages still queued for the window.
    void DropQueuedMessages();
    // A message's result for the dialog manager.
    INT_PTR Result(LRESULT value);

    // A modal window of ours is open while one of these lives.
    class CModalScope;

    HINSTANCE m_instance;
    CVexloDlg* m_behaviour = nullptr;
    LaunchOptions m_options;
    std::atomic<HWND> m_window{nullptr};
    CDialogTemplateBytes m_template;
    CDialogTemplateBytes m_aboutTemplate;
    std::vector<std::unique_ptr<CWin32ControlPeer>> m_peers;
    std::vector<dlg::TemplateControl> m_controls;
    std::map<int, CWin32ControlPeer*> m_peersById;
    HICON m_icon = nullptr;       // icon 136 in the system's large size
    HICON m_smallIcon = nullptr;  // and in its small size
    CWin32MessageSink m_messages;
    CDeviceWatch m_deviceWatch;
    CFileDropTarget m_dropTarget;
    std::vector<std::string> m_droppedPaths;  // of an OLE drop whose load is posted
    bool m_oleReady = false;  // OleInitialize succeeded on the window's thread
    int m_modalWindows = 0;  // file dialogs and the About box open now
};

}  // namespace win32

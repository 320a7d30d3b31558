// What the main window's behaviour needs from a window system, and only
// that: the controls of the template, timers, handing the engine's
// notifications to the window's thread, message boxes and questions, the
// file choices, the About box, the device-change watch, whether another
// modal window is open, and ending the dialog. Everything the window decides
// stays in CVexloDlg; a host (Qt on Linux, Win32 on Windows, a fake in the
// tests) carries it out and calls the behaviour's handlers back:
//   - a control's click or the dialog's OK/Cancel: CVexloDlg::OnCommand(id)
//   - a timer set here: CVexloDlg::OnTimer(id)
//   - a notification posted here: CVexloDlg::OnNotification(...)
//   - a device change: CVexloDlg::DrainDeviceChanges() when the host watches
//     the handle given, or CVexloDlg::OnDeviceChange(event, path) when the
//     window system delivers the event itself
//   - the window menu's commands: CVexloDlg::OnSysCommand(id)
//   - a dropped file: CVexloDlg::CanTakeDrop(), then OnDropHexFile(path)
//   - the log box's menu: OnSaveLog, OnClearLog
// Every call comes from the window's thread except PostNotification.
#pragma once
#include "platform/file_chooser.h"
#include "platform/message_sink.h"
#include "platform/wait_handle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dlg {

class IControlPeer;
struct DialogItem;

// The folders a file dialog opens in: that of the last image loaded and
// that of the last log saved.
enum class RecentFolder { Image, Log };

// A control of the template with its peer, for the behaviour's look at the
// layout (which controls lie inside a frame). `peer` is nullptr for an item
// the host made no peer for.
struct TemplateControl {
    const DialogItem* item;
    IControlPeer* peer;
};

// The payload of one posted notification. The behaviour fills it and reads
// it back; a host only carries it (on Win32 as the owned pointer in the
// message's lParam) and deletes any it never delivers.
struct NotificationPayload {
    std::vector<std::uint8_t> bytes;  // the response's payload (empty for a give-up)
    std::uint32_t connectionEpoch = 0;
};

class IDialogHost {
public:
    virtual ~IDialogHost() = default;

    // The peer of the control with this id (nullptr for none, and for id
    // -1, which several controls share).
    virtual IControlPeer* ControlPeer(int id) = 0;
    // Every control of the main template, in template order.
    virtual std::vector<TemplateControl> TemplateControls() = 0;

    // A repeating timer: OnTimer(id) every periodMs on the window's thread
    // until KillTimer(id). Setting a running timer again restarts it.
    virtual void SetTimer(unsigned id, unsigned periodMs) = 0;
    virtual void KillTimer(unsigned id) = 0;

    // Called on the engine's worker thread. Delivers OnNotification(message,
    // wParam, *payload) later on the window's thread, in the order posted.
    // Notifications still queued when the window closes are deleted, not
    // delivered. False when the notification could not be queued (it is
    // deleted then).
    virtual bool PostNotification(std::uint32_t message, std::uint32_t wParam,
                                  std::unique_ptr<NotificationPayload> payload) = 0;

    // Message boxes and yes/no questions (with the answer Enter gives).
    virtual platform::IMessageSink& Messages() = 0;
    // The open-file choice of Load Hex File ("Hex File (*.hex)"), opened in
    // the remembered image folder.
    virtual platform::IFileChooser& FileChooser() = 0;
    // The save-file choice of Save Log…, proposing `suggestedName` in the
    // remembered log folder; nothing when cancelled.
    virtual std::optional<std::string> ChooseSaveLogFile(const std::string& suggestedName) = 0;
    // Remembers the folder of `filePath` for the next file dialog of `kind`.
    virtual void RememberFolderOf(RecentFolder kind, const std::string& filePath) = 0;
    // The About box (template 100), modal; returns when it is closed.
    virtual void ShowAboutBox() = 0;

    // The removal watch of the opened USB device, started after the link
    // opened and stopped before it closes. `handle` is the link's own
    // device-change source (kNoWaitHandle when it has none): a host that
    // watches it calls DrainDeviceChanges() when it signals; a host whose
    // window system reports device changes itself registers the window and
    // calls OnDeviceChange(event, path).
    virtual void WatchDeviceChanges(platform::WaitHandle handle) = 0;
    virtual void StopWatchingDeviceChanges() = 0;
    // Whether the window system reports device changes to the window by
    // itself (Win32's WM_DEVICECHANGE): the USB link then starts no removal
    // watch of its own, whose events nobody would take.
    virtual bool ReportsDeviceChangesItself() const { return false; }

    // Whether another modal window of the program (a file dialog, a message
    // box, the About box) is open above the dialog.
    virtual bool IsModalWindowOpen() const = 0;

    // Ends the modal dialog with 1 (OK) or 2 (Cancel).
    virtual void EndDialog(int result) = 0;
};

}  // namespace dlg

// The window's behaviour without a window system: fake peers that record
// what the behaviour does to each control of template 102, and a host that
// runs posted notifications, timers and the device watch only when a test
// lets it (RunPending, RunUntil), on the test's own thread, which is the
// window's thread here. Clicks arrive as the window system delivers them.
#pragma once
#include "app/dialog_host.h"
#include "app/dialog_template.h"
#include "app/vexlo_dlg.h"
#include "app/window_controls.h"
#include "platform/file_chooser.h"
#include "platform/message_sink.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace windowtest {

struct ShownMessage {
    std::string text;
    std::string caption;
    platform::MessageIcon icon;
};

struct AskedQuestion {
    std::string text;
    std::string caption;
    bool defaultYes;
};

// Installed for its lifetime as the program's sink, in place of message
// boxes: records every box and answers questions as told (No at first).
class RecordingSink final : public platform::IMessageSink {
public:
    RecordingSink() { m_previous = platform::SetMessageSink(this); }
    ~RecordingSink() override { platform::SetMessageSink(m_previous); }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    void Show(const std::string& text, const std::string& caption, platform::MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption, bool defaultYes) override;

    void AnswerYes(bool yes);
    std::vector<ShownMessage> Messages() const;
    // Questions asked, each as "caption: text".
    std::vector<std::string> Questions() const;
    // Questions asked, with the answer each offered as the default.
    std::vector<AskedQuestion> Asked() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    platform::IMessageSink* m_previous = nullptr;
    std::vector<ShownMessage> m_messages;
    std::vector<AskedQuestion> m_questions;
    bool m_answerYes = false;
};

// One control of the template as the behaviour sees it: its state, as the
// host's real control would hold it. It starts as the template makes it:
// enabled, visible or hidden, with its caption, unchecked, no selection, a
// progress range of 0 to 100.
class FakeControlPeer final : public dlg::IControlPeer {
public:
    explicit FakeControlPeer(const dlg::DialogItem& item);

    const dlg::DialogItem& Item() const { return m_item; }

    void Enable(bool enable) override { enabled = enable; }
    bool IsEnabled() const override { return enabled; }
    void Show(bool show) override { visible = show; }
    bool IsVisible() const override { return visible; }
    void SetText(const std::string& value) override { text = value; }
    std::string GetText() const override { return text; }
    void SetCheck(int state) override { check = state; }
    int GetCheck() const override { return check; }
    int GetCurSel() const override { return curSel; }
    void SetRange(int lowerBound, int upperBound) override;
    void GetRange(int& lowerBound, int& upperBound) const override;
    void SetPos(int position) override { pos = position; }
    int GetPos() const override { return pos; }
    void ScrollToEnd() override { scrolledToEnd = true; }
    void SetAddress(std::uint32_t value) override;
    int GetAddress(std::uint32_t& value) const override;
    void SetFocus() override { focused = true; }
    void SelectAllText() override { textSelected = true; }

    bool enabled = true;
    bool visible = true;
    std::string text;
    int check = dlg::kUnchecked;
    int curSel = -1;
    int lower = 0;
    int upper = 100;
    int rangeChanges = 0;
    int pos = 0;
    bool scrolledToEnd = false;
    std::uint32_t address = 0;
    int filledFields = 0;  // of the address control: 4 once an address is set
    bool focused = false;
    bool textSelected = false;

private:
    const dlg::DialogItem& m_item;
};

class TestDialogHost final : public dlg::IDialogHost {
public:
    TestDialogHost();
    ~TestDialogHost() override;

    // The behaviour the host calls back; nullptr detaches it.
    void Attach(CVexloDlg* dlg) { m_dlg = dlg; }
    FakeControlPeer& Peer(int id);

    // dlg::IDialogHost
    dlg::IControlPeer* ControlPeer(int id) override;
    std::vector<dlg::TemplateControl> TemplateControls() override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    bool PostNotification(std::uint32_t message, std::uint32_t wParam,
                          std::unique_ptr<dlg::NotificationPayload> payload) override;
    // The program's sink, as in the hosts: a test installs a RecordingSink.
    platform::IMessageSink& Messages() override { return platform::MessageSink(); }
    platform::IFileChooser& FileChooser() override { return m_chooser; }
    std::optional<std::string> ChooseSaveLogFile(const std::string& suggestedName) override;
    void RememberFolderOf(dlg::RecentFolder kind, const std::string& filePath) override;
    void ShowAboutBox() override { ++aboutBoxes; }
    void WatchDeviceChanges(platform::WaitHandle handle) override;
    void StopWatchingDeviceChanges() override;
    bool IsModalWindowOpen() const override { return modalOpen; }
    void EndDialog(int result) override { endedWith = result; }

    // The event loop, run by the test: delivers the notifications posted so
    // far in their order, ticks the timers that are due and hands the
    // device watch's events over.
    void RunPending();
    // Runs the loop until `done` holds or `timeoutMs` has passed; whether
    // it holds.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);
    void RunFor(int ms);

    std::size_t QueuedNotifications() const;
    bool TimerRunning(unsigned id) const { return m_timers.count(id) != 0; }
    unsigned TimerPeriod(unsigned id) const;
    bool WatchingDevice() const { return m_watching; }

    platform::FixedFileChooser& Chooser() { return m_chooser; }

    // What Save Log's file dialog answers (nothing: cancelled).
    std::optional<std::string> saveLogAnswer;
    std::vector<std::string> suggestedLogNames;
    std::vector<std::pair<dlg::RecentFolder, std::string>> remembered;
    int aboutBoxes = 0;
    bool modalOpen = false;
    std::optional<int> endedWith;

private:
    struct Posted {
        std::uint32_t message;
        std::uint32_t wParam;
        std::unique_ptr<dlg::NotificationPayload> payload;
    };
    struct Timer {
        unsigned periodMs;
        std::chrono::steady_clock::time_point due;
    };

    CVexloDlg* m_dlg = nullptr;
    platform::FixedFileChooser m_chooser;
    std::vector<std::unique_ptr<FakeControlPeer>> m_peers;
    std::map<int, FakeControlPeer*> m_byId;
    mutable std::mutex m_queueMutex;
    std::deque<Posted> m_queue;
    std::map<unsigned, Timer> m_timers;
    bool m_watching = false;
    platform::WaitHandle m_watchHandle = platform::kNoWaitHandle;
};

// A window: the host, and the behaviour opened in it.
struct TestWindow {
    TestDialogHost host;
    CVexloDlg dlg{host};

    TestWindow();
    ~TestWindow();

    // A click as the window system delivers it: nothing on a disabled or
    // hidden control; a check box changes its state before its handler
    // runs. Whether the click reached the handler.
    bool Click(int id);
    FakeControlPeer& Peer(int id) { return host.Peer(id); }
};

// The enabled operation buttons as letters in bit order: P Program, L Load
// Hex File, E Erase, V Verify, R Run Application, C Connect,
// X Erase-Program-Verify, B Bootloader Ver.
std::string EnabledButtons(const CVexloDlg& dlg);

// The log's lines (the text split at CR LF; the last, empty piece dropped).
std::vector<std::string> LogLines(const CVexloDlg& dlg);
// The last `n` of them (all when there are fewer).
std::vector<std::string> LastLogLines(const CVexloDlg& dlg, std::size_t n);
bool LogHas(const CVexloDlg& dlg, const std::string& line);
int CountLines(const CVexloDlg& dlg, const std::string& line);
// The log on one line, for failure messages.
std::string LogDump(const CVexloDlg& dlg);

// Generous bounds: the machine may be loaded and the build sanitized.
constexpr int kAnswerTimeoutMs = 30000;
constexpr int kLongTimeoutMs = 240000;

}  // namespace windowtest

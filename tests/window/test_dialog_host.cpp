/*
 * Runs the dialog's behaviour on in-memory controls and an event loop that moves only when a test
 * calls it. PostNotification queues messages under a mutex, and they wait there until RunPending
 * hands them to the dialog on the calling thread, followed by the timers that are due and then the
 * device watch. RunUntil repeats that pass around a condition, which is how a test waits for work
 * done on another thread. The helpers at the end read the dialog's own buttons and log text, not
 * the fake controls.
 */
#include "test_dialog_host.h"

#include "platform/wait_handle.h"

#include <thread>

namespace windowtest {

void RecordingSink::Show(const std::string& text, const std::string& caption, platform::MessageIcon icon)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back({text, caption, icon});
}

bool RecordingSink::AskYesNo(const std::string& text, const std::string& caption, bool defaultYes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_questions.push_back({text, caption, defaultYes});
    // The answer comes from AnswerYes alone; defaultYes is recorded but has no influence on it.
    return m_answerYes;
}

void RecordingSink::AnswerYes(bool yes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerYes = yes;
}

std::vector<ShownMessage> RecordingSink::Messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy made under the lock, so the caller can walk it while further boxes are recorded.
    return m_messages;
}

std::vector<std::string> RecordingSink::Questions() const
{
    // The mutex is taken inside Asked(). Locking it here as well would deadlock, as std::mutex is
    // not recursive.
    std::vector<std::string> questions;
    for (const AskedQuestion& q : Asked())
        questions.push_back(q.caption + ": " + q.text);
    return questions;
}

std::vector<AskedQuestion> RecordingSink::Asked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_questions;
}

void RecordingSink::Clear()
{
    // Forgets what was recorded but keeps the answer set by AnswerYes.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
    m_questions.clear();
}

// The peer keeps a reference to the item, which must therefore outlive it.
FakeControlPeer::FakeControlPeer(const dlg::DialogItem& item)
    : visible(item.visible), text(item.caption), m_item(item)
{
}

void FakeControlPeer::SetRange(int lowerBound, int upperBound)
{
    lower = lowerBound;
    upper = upperBound;
    // Counts calls, so setting the same bounds again counts too.
    ++rangeChanges;
}

void FakeControlPeer::GetRange(int& lowerBound, int& upperBound) const
{
    lowerBound = lower;
    upperBound = upper;
}

void FakeControlPeer::SetAddress(std::uint32_t value)
{
    address = value;
    filledFields = 4;
}

int FakeControlPeer::GetAddress(std::uint32_t& value) const
{
    // Written even when no field is filled: before any SetAddress the caller gets 0 with a count
    // of 0, so the count tells whether the value means anything.
    value = address;
    return filledFields;
}

TestDialogHost::TestDialogHost()
{
    for (const dlg::DialogItem& item : dlg::MainDialogTemplate().items) {
        m_peers.push_back(std::make_unique<FakeControlPeer>(item));
        // Items with id -1 cannot be looked up by id, yet they stay in m_peers and
        // TemplateControls lists them.
        if (item.id != -1)
            m_byId[item.id] = m_peers.back().get();
    }
}

TestDialogHost::~TestDialogHost() = default;  // notifications still queued go with it

FakeControlPeer& TestDialogHost::Peer(int id)
{
    // An id that is not in the template throws std::out_of_range here, whereas ControlPeer returns
    // null for it.
    return *m_byId.at(id);
}

dlg::IControlPeer* TestDialogHost::ControlPeer(int id)
{
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

std::vector<dlg::TemplateControl> TestDialogHost::TemplateControls()
{
    std::vector<dlg::TemplateControl> controls;
    for (const auto& peer : m_peers)
        controls.push_back({&peer->Item(), peer.get()});
    return controls;
}

void TestDialogHost::SetTimer(unsigned id, unsigned periodMs)
{
    // Setting a running timer again replaces it, and its first tick comes a full new period from
    // now.
    m_timers[id] = Timer{periodMs, std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs)};
}

void TestDialogHost::KillTimer(unsigned id)
{
    m_timers.erase(id);
}

unsigned TestDialogHost::TimerPeriod(unsigned id) const
{
    const auto it = m_timers.find(id);
    // A timer set with period 0 also gives 0; TimerRunning tells the two apart.
    return it == m_timers.end() ? 0 : it->second.periodMs;
}

bool TestDialogHost::PostNotification(std::uint32_t message, std::uint32_t wParam,
                                      std::unique_ptr<dlg::NotificationPayload> payload)
{
    // Accepted even with no dialog attached; the message then stays queued.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.push_back(Posted{message, wParam, std::move(payload)});
    return true;
}

std::size_t TestDialogHost::QueuedNotifications() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_queue.size();
}

std::optional<std::string> TestDialogHost::ChooseSaveLogFile(const std::string& suggestedName)
{
    suggestedLogNames.push_back(suggestedName);
    return saveLogAnswer;
}

void TestDialogHost::RememberFolderOf(dlg::RecentFolder kind, const std::string& filePath)
{
    remembered.emplace_back(kind, filePath);
}

void TestDialogHost::WatchDeviceChanges(platform::WaitHandle handle)
{
    m_watching = true;
    m_watchHandle = handle;
}

void TestDialogHost::StopWatchingDeviceChanges()
{
    m_watching = false;
    m_watchHandle = platform::kNoWaitHandle;
}

void TestDialogHost::RunPending()
{
    if (!m_dlg)
        return;
    // The notifications posted so far, one at a time: a handler may post
    // (or the worker may) while another is handled.
    for (;;) {
        Posted posted{};
        {
            // Held only while the message is taken out. The handler below may post, and
            // PostNotification locks the same mutex.
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_queue.empty())
                break;
            posted = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The payload must not be null. A message posted by this handler is delivered in the same
        // pass, since the loop goes on until the queue is empty.
        m_dlg->OnNotification(posted.message, posted.wParam, *posted.payload);
    }
    const auto now = std::chrono::steady_clock::now();
    // The ids are gathered first because OnTimer may set or kill timers, which would upset a walk
    // over the map itself.
    std::vector<unsigned> due;
    for (const auto& [id, timer] : m_timers)
        if (timer.due <= now)
            due.push_back(id);
    for (unsigned id : due) {
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            continue;  // killed by an earlier tick
        // Counted from now, so missed ticks are dropped: with a period of 100 ms and a tick due at
        // 1000, a pass at 1350 ticks once and the next is due at 1450. Set before OnTimer, so that
        // a handler which restarts or kills its timer has the last word.
        it->second.due = now + std::chrono::milliseconds(it->second.periodMs);
        m_dlg->OnTimer(id);
    }
    // Tested after the handlers, so a watch they stopped is no longer drained in this pass.
    if (m_watching && m_watchHandle != platform::kNoWaitHandle && platform::WaitForHandle(m_watchHandle, 0))
        m_dlg->DrainDeviceChanges();
}

bool TestDialogHost::RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // At least one pass runs even with a timeout of 0, and the condition is tested before the
        // deadline, so work finished in the last pass still counts.
        RunPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TestDialogHost::RunFor(int ms)
{
    RunUntil([] { return false; }, ms);
}

TestWindow::TestWindow()
{
    host.Attach(&dlg);
    // Whatever this posts is not delivered yet; it waits for the first RunPending.
    dlg.OnInitDialog();
}

TestWindow::~TestWindow()
{
    // Closed while still attached; once detached, RunPending does nothing.
    dlg.OnDestroy();
    host.Attach(nullptr);
}

bool TestWindow::Click(int id)
{
    FakeControlPeer& control = host.Peer(id);
    if (!control.enabled || !control.visible)
        return false;
    if (control.Item().kind == dlg::ItemKind::CheckBox)
        control.check = control.check == dlg::kChecked ? dlg::kUnchecked : dlg::kChecked;
    return dlg.OnCommand(id);
}

std::string EnabledButtons(const CVexloDlg& dlg)
{
    // The table's order fixes the order of the letters: with only Program and Erase disabled the
    // result is "LVRCXB".
    const std::pair<const CButton*, char> buttons[] = {
        {&dlg.m_programButton, 'P'}, {&dlg.m_loadButton, 'L'},    {&dlg.m_eraseButton, 'E'},
        {&dlg.m_verifyButton, 'V'},  {&dlg.m_runButton, 'R'},     {&dlg.m_connectButton, 'C'},
        {&dlg.m_epvButton, 'X'},     {&dlg.m_bootVerButton, 'B'},
    };
    std::string letters;
    for (const auto& [button, letter] : buttons)
        if (button->IsWindowEnabled())
            letters += letter;
    return letters;
}

std::vector<std::string> LogLines(const CVexloDlg& dlg)
{
    std::vector<std::string> lines;
    const std::string& text = dlg.m_logText;
    std::size_t start = 0;
    while (start < text.size()) {
        // "A\r\n\r\nB" gives "A", "" and "B": empty lines in the middle are kept, and so is a last
        // line without its CR LF.
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> LastLogLines(const CVexloDlg& dlg, std::size_t n)
{
    std::vector<std::string> lines = LogLines(dlg);
    if (lines.size() > n)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
    return lines;
}

bool LogHas(const CVexloDlg& dlg, const std::string& line)
{
    return CountLines(dlg, line) > 0;
}

int CountLines(const CVexloDlg& dlg, const std::string& line)
{
    int n = 0;
    // The whole line must match, so "Verification successfull!" does not count as "Verification
    // successfull".
    for (const std::string& l : LogLines(dlg))
        n += l == line ? 1 : 0;
    return n;
}

std::string LogDump(const CVexloDlg& dlg)
{
    std::string dump;
    for (const std::string& line : LogLines(dlg))
        dump += (dump.empty() ? "" : " | ") + line;
    return dump;
}

}  // namespace windowtest

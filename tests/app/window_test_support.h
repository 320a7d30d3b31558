// What the window's tests share: a message sink that records every box and
// answers questions as told, and short views of the window's state.
#pragma once
#include "app/vexlo_dlg.h"
#include "platform/message_sink.h"

#include <QString>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace apptest {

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

// Installed for its lifetime in place of message boxes.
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

// The enabled operation buttons as letters in bit order: P Program, L Load
// Hex File, E Erase, V Verify, R Run Application, C Connect,
// X Erase-Program-Verify, B Bootloader Ver.
QString EnabledButtons(const CVexloDlg& dlg);

// The log's lines (the text split at CR LF; the last, empty piece dropped).
std::vector<std::string> LogLines(const CVexloDlg& dlg);
// The last `n` of them (all when there are fewer).
std::vector<std::string> LastLogLines(const CVexloDlg& dlg, std::size_t n);
bool LogHas(const CVexloDlg& dlg, const std::string& line);
QString LogDump(const CVexloDlg& dlg);

// Runs `inspect` on the next modal window as soon as one shows; `inspect`
// ends it. Gives up after a while, so a window that never opens does not
// hang the test.
void OnNextModal(std::function<void(QWidget*)> inspect);

// Generous bounds: the machine may be loaded and the build sanitized.
constexpr int kAnswerTimeoutMs = 30000;
constexpr int kLongTimeoutMs = 240000;

}  // namespace apptest

#include "window_test_support.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace apptest {

void RecordingSink::Show(const std::string& text, const std::string& caption, platform::MessageIcon icon)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back({text, caption, icon});
}

bool RecordingSink::AskYesNo(const std::string& text, const std::string& caption, bool defaultYes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_questions.push_back({text, caption, defaultYes});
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
    return m_messages;
}

std::vector<std::string> RecordingSink::Questions() const
{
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
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
    m_questions.clear();
}

QString EnabledButtons(const CVexloDlg& dlg)
{
    const std::pair<QPushButton*, char> buttons[] = {
        {dlg.m_programButton, 'P'}, {dlg.m_loadButton, 'L'},    {dlg.m_eraseButton, 'E'}, {dlg.m_verifyButton, 'V'},
        {dlg.m_runButton, 'R'},     {dlg.m_connectButton, 'C'}, {dlg.m_epvButton, 'X'},   {dlg.m_bootVerButton, 'B'},
    };
    QString letters;
    for (const auto& [button, letter] : buttons)
        if (button->isEnabled())
            letters += QLatin1Char(letter);
    return letters;
}

std::vector<std::string> LogLines(const CVexloDlg& dlg)
{
    std::vector<std::string> lines;
    const std::string& text = dlg.m_logText;
    std::size_t start = 0;
    while (start < text.size()) {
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
    for (const std::string& l : LogLines(dlg))
        if (l == line)
            return true;
    return false;
}

namespace {

// One look for a modal window after `delayMs`; the next look is a new timer
// that owns the inspection, so nothing refers to itself and nothing is
// left behind once a look succeeds or the tries run out.
void LookForModal(std::function<void(QWidget*)> inspect, int triesLeft, int delayMs)
{
    QTimer::singleShot(delayMs, [inspect = std::move(inspect), triesLeft]() mutable {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            inspect(modal);
            return;
        }
        if (triesLeft > 1)
            LookForModal(std::move(inspect), triesLeft - 1, 25);
    });
}

}  // namespace

void OnNextModal(std::function<void(QWidget*)> inspect)
{
    LookForModal(std::move(inspect), 200, 0);
}

QString LogDump(const CVexloDlg& dlg)
{
    return QString::fromStdString(dlg.m_logText).replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
}

}  // namespace apptest

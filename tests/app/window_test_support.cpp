#include "window_test_support.h"

#include "app/resource_ids.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace apptest {

QPushButton* Button(const CQtVexloDlg& window, int id)
{
    return qobject_cast<QPushButton*>(window.GetDlgItem(id));
}

QString EnabledButtons(const CQtVexloDlg& window)
{
    using namespace res;
    const std::pair<int, char> buttons[] = {
        {IDC_PROGRAM, 'P'}, {IDC_LOAD_HEX, 'L'}, {IDC_ERASE, 'E'}, {IDC_VERIFY, 'V'},
        {IDC_RUN_APP, 'R'}, {IDC_CONNECT, 'C'},  {IDC_EPV, 'X'},   {IDC_BOOT_VER, 'B'},
    };
    QString letters;
    for (const auto& [id, letter] : buttons)
        if (Button(window, id)->isEnabled())
            letters += QLatin1Char(letter);
    return letters;
}

QString LogDump(const CVexloDlg& dlg)
{
    return QString::fromStdString(windowtest::LogDump(dlg));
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

}  // namespace apptest

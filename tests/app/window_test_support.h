// What the Qt window's tests share: the recording message sink and the log
// views of the behaviour's tests, the operation buttons' enabled states read
// from the widgets themselves, and a look at the next modal window.
#pragma once
#include "app/qt/qt_vexlo_dlg.h"
#include "test_dialog_host.h"
#include "test_image.h"

#include <QString>

#include <functional>

class QPushButton;

namespace apptest {

using windowtest::AskedQuestion;
using windowtest::ImageSpec;
using windowtest::kAnswerTimeoutMs;
using windowtest::kLongTimeoutMs;
using windowtest::LastLogLines;
using windowtest::LogHas;
using windowtest::LogLines;
using windowtest::MakeTestImage;
using windowtest::RecordingSink;
using windowtest::TestImage;
using windowtest::WriteBadImage;

// The push button of the template with this id.
QPushButton* Button(const CQtVexloDlg& window, int id);

// The enabled operation buttons as the widgets show them, as letters in bit
// order: P Program, L Load Hex File, E Erase, V Verify, R Run Application,
// C Connect, X Erase-Program-Verify, B Bootloader Ver.
QString EnabledButtons(const CQtVexloDlg& window);

QString LogDump(const CVexloDlg& dlg);

// Runs `inspect` on the next modal window as soon as one shows; `inspect`
// ends it. Gives up after a while, so a window that never opens does not
// hang the test.
void OnNextModal(std::function<void(QWidget*)> inspect);

}  // namespace apptest

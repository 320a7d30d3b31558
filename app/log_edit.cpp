#include "app/log_edit.h"

#include <QScrollBar>
#include <QTextCursor>

CLogEdit::CLogEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);  // nothing to undo in a log, and no history to keep
    // Text-selection flags keep the caret movable with the keyboard, as in a
    // read-only edit box, while nothing can be typed.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

QString CLogEdit::DisplayText(const std::string& text)
{
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

void CLogEdit::SetWindowText(const std::string& text)
{
    if (text == m_text)
        return;
    // A log only grows between clears: add the new lines at the end rather
    // than laying the whole text out again. The old text must end a line, so
    // no CR LF is split between the two.
    const bool grows = text.size() > m_text.size() && text.compare(0, m_text.size(), m_text) == 0 &&
                       (m_text.empty() || m_text.back() == '\n');
    if (grows) {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(DisplayText(text.substr(m_text.size())));
    } else {
        setPlainText(DisplayText(text));
    }
    m_text = text;
}

void CLogEdit::ScrollCaretToEnd()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
}

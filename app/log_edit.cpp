#include "app/log_edit.h"

#include <QScrollBar>
#include <QTextCursor>

CLogEdit::CLogEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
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
    m_text = text;
    setPlainText(DisplayText(text));
}

void CLogEdit::ScrollCaretToEnd()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
}

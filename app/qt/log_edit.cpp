#include "app/qt/log_edit.h"

#include "app/resource_ids.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>

const QString CLogEdit::kSaveLogText = QStringLiteral("Save Log\u2026");
const QString CLogEdit::kClearLogText = QStringLiteral("Clear Log");

CLogEdit::CLogEdit(QWidget* parent) : QPlainTextEdit(parent), m_highlighter(document())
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
    // A file dropped on the log is one dropped on the window: the box takes
    // no drops of its own.
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    m_highlighter.SetPalette(palette());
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

std::unique_ptr<QMenu> CLogEdit::CreateLogMenu(const QPoint& pos)
{
    // Copy and Select All as every text box offers them, then the log's own.
    std::unique_ptr<QMenu> menu(createStandardContextMenu(pos));
    menu->addSeparator();
    QAction* save = menu->addAction(kSaveLogText, this, &CLogEdit::SaveLogRequested);
    QAction* clear = menu->addAction(kClearLogText, this, &CLogEdit::ClearLogRequested);
    save->setEnabled(!m_text.empty());
    clear->setEnabled(!m_text.empty());
    menu->addSeparator();
    QAction* about = menu->addAction(QString::fromUtf8(res::kAboutMenuText), this, &CLogEdit::AboutRequested);
    about->setShortcut(QKeySequence::HelpContents);
    return menu;
}

void CLogEdit::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu = CreateLogMenu(event->pos());
    menu->exec(event->globalPos());
}

QMimeData* CLogEdit::createMimeDataFromSelection() const
{
    // Plain text only: the colours are the box's, not the log's, and must
    // not travel into a mail or a report.
    auto data = std::make_unique<QMimeData>();
    data->setText(textCursor().selection().toPlainText());
    return data.release();  // the caller owns it
}

void CLogEdit::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        m_highlighter.SetPalette(palette());
}

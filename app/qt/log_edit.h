// The log box: a read-only multi-line text that keeps the exact text it was
// given (CR LF line ends, a lone LF where a line carries one) and shows every
// line end as a line break. Lines that end an operation are green, failures
// red; Copy gives the plain text. Its context menu holds Copy and Select
// All, then Save Log…, Clear Log and the About item, which the window
// carries out.
#pragma once
#include "app/qt/log_highlighter.h"

#include <QPlainTextEdit>

#include <memory>
#include <string>

class QMenu;

class CLogEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CLogEdit(QWidget* parent = nullptr);

    void SetWindowText(const std::string& text);
    const std::string& GetWindowText() const { return m_text; }
    // Puts the caret after the last character and scrolls it into view, so
    // the newest line is the one shown.
    void ScrollCaretToEnd();

    // What the box shows for a stored text.
    static QString DisplayText(const std::string& text);

    // The context menu for a click at `pos` (in the box's coordinates).
    std::unique_ptr<QMenu> CreateLogMenu(const QPoint& pos);

    // The item texts of the log's own entries in the context menu.
    static const QString kSaveLogText;
    static const QString kClearLogText;

signals:
    void SaveLogRequested();
    void ClearLogRequested();
    void AboutRequested();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void changeEvent(QEvent* event) override;

private:
    std::string m_text;
    CLogHighlighter m_highlighter;
};

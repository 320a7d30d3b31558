// The log box: a read-only multi-line text that keeps the exact text it was
// given (CR LF line ends, a lone LF where a line carries one) and shows every
// line end as a line break.
#pragma once
#include <QPlainTextEdit>

#include <string>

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

private:
    std::string m_text;
};

// Pass and fail at a glance: the log lines that end an operation are shown
// in green, the failures in red. Only the colour changes; the text, Copy and
// Save Log stay plain.
#pragma once
#include <QColor>
#include <QPalette>
#include <QSyntaxHighlighter>

#include <string_view>

enum class LineTone { Plain, Success, Failure };

// The tone of one log line, by its exact text.
LineTone ToneOf(std::string_view line);

class CLogHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit CLogHighlighter(QTextDocument* document);

    // The colours for a box drawn with `palette`: darker shades on a light
    // background, lighter ones on a dark theme, so both stay readable.
    static QColor ColourOf(LineTone tone, const QPalette& palette);
    void SetPalette(const QPalette& palette);

protected:
    void highlightBlock(const QString& text) override;

private:
    QPalette m_palette;
};

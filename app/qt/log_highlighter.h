// The log box's colours in the Qt host: each line drawn in the colour of
// its tone (log_line_tone.h), green or red; the text stays as it is.
#pragma once
#include "app/log_line_tone.h"

#include <QColor>
#include <QPalette>
#include <QSyntaxHighlighter>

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

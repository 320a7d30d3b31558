/*
 * Colours the log as it is laid out: highlightBlock asks ToneOf for a line's tone and paints the
 * whole line to match, while SetPalette stores the palette and recolours the text already there.
 */
#include "app/qt/log_highlighter.h"

#include <QTextCharFormat>

CLogHighlighter::CLogHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

QColor CLogHighlighter::ColourOf(LineTone tone, const QPalette& palette)
{
    // Lightness runs from 0 to 255, so a base of 127 counts as dark and 128 as light.
    const bool darkTheme = palette.color(QPalette::Base).lightness() < 128;
    switch (tone) {
    case LineTone::Success:
        return darkTheme ? QColor(0x81, 0xC7, 0x84) : QColor(0x1B, 0x7A, 0x2E);
    case LineTone::Failure:
        return darkTheme ? QColor(0xEF, 0x9A, 0x9A) : QColor(0xC6, 0x28, 0x28);
    case LineTone::Plain:
        break;
    }
    return palette.color(QPalette::Text);
}

void CLogHighlighter::SetPalette(const QPalette& palette)
{
    m_palette = palette;
    rehighlight();
}

void CLogHighlighter::highlightBlock(const QString& text)
{
    const QByteArray line = text.toUtf8();
    const LineTone tone = ToneOf(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    // An unformatted line keeps the box's own text colour.
    if (tone == LineTone::Plain)
        return;
    QTextCharFormat format;
    format.setForeground(ColourOf(tone, m_palette));
    setFormat(0, static_cast<int>(text.size()), format);
}

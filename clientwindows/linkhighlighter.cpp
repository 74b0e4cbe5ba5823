#include "linkhighlighter.h"

#include "readablecolours.h"
#include "weblinks.h"

#include <QTextBlock>
#include <QWidget>

namespace wisplet {

LinkHighlighter::LinkHighlighter(QWidget *box, QTextDocument *document)
    : QSyntaxHighlighter(document)
    , m_box(box)
{
    m_format.setFontUnderline(true);
    followColours();
}

void LinkHighlighter::followColours()
{
    const QPalette &palette = m_box->palette();
    // The scheme's own dimmed text, kept readable on the box's background.
    m_earlierFormat.setForeground(widgets::readableOn(palette.color(QPalette::PlaceholderText),
                                                      palette.color(QPalette::Base)));
    const QColor colour
        = widgets::readableOn(palette.color(QPalette::Link), palette.color(QPalette::Base));
    if (colour == m_format.foreground().color())
        return;
    m_format.setForeground(colour);
    rehighlight();
}

void LinkHighlighter::setEarlier(qsizetype from, qsizetype to)
{
    if (from == m_earlierFrom && to == m_earlierTo)
        return;
    m_earlierFrom = from;
    m_earlierTo = to;
    rehighlight();
}

void LinkHighlighter::highlightBlock(const QString &text)
{
    const QTextBlock block = currentBlock();
    const qsizetype place = block.position() - block.blockNumber();
    if (place >= m_earlierFrom && place < m_earlierTo)
        setFormat(0, int(text.size()), m_earlierFormat);
    for (const LinkSpan &link : findLinks(text))
        setFormat(int(link.from), int(link.length), m_format);
}

} // namespace wisplet

#include "linkhighlighter.h"

#include "readablecolours.h"
#include "weblinks.h"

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
    const QColor colour
        = widgets::readableOn(palette.color(QPalette::Link), palette.color(QPalette::Base));
    if (colour == m_format.foreground().color())
        return;
    m_format.setForeground(colour);
    rehighlight();
}

void LinkHighlighter::highlightBlock(const QString &text)
{
    for (const LinkSpan &link : findLinks(text))
        setFormat(int(link.from), int(link.length), m_format);
}

} // namespace wisplet

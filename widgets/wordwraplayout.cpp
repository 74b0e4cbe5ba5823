#include "wordwraplayout.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>
#include <QtMath>

#include <climits>

namespace widgets {

namespace {

// The mark a block's layout carries once its lines break between words; the document's own
// option, which the toolkit's layout of a block takes, wraps anywhere.
constexpr QTextOption::WrapMode WordsWhole = QTextOption::WrapAtWordBoundaryOrAnywhere;

} // namespace

WordWrapLayout::WordWrapLayout(QTextDocument *document, const QWidget *view)
    : QPlainTextDocumentLayout(document)
    , m_view(view)
{ }

bool WordWrapLayout::isLaidOutHere(const QTextBlock &block)
{
    const QTextLayout *layout = block.layout();
    return layout->lineCount() > 0 && layout->textOption().wrapMode() == WordsWhole;
}

QRectF WordWrapLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (block.isValid() && !isLaidOutHere(block))
        const_cast<WordWrapLayout *>(this)->layOut(block);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

void WordWrapLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    // A change inside one block is laid out at once by the toolkit: its lines again, here.
    const QTextBlock block = document()->findBlock(from);
    if (block.isValid() && block.layout()->lineCount() > 0 && !isLaidOutHere(block)) {
        layOut(block);
        requestUpdate();
    }
}

void WordWrapLayout::layOut(const QTextBlock &block)
{
    // As the toolkit lays a plain text block out, but for where its lines end.
    QTextDocument *doc = document();
    const qreal margin = doc->documentMargin();
    QTextLayout *layout = block.layout();
    QTextOption option = doc->defaultTextOption();
    const bool wraps = option.wrapMode() != QTextOption::NoWrap;
    if (wraps)
        option.setWrapMode(QTextOption::WrapAnywhere);
    layout->setTextOption(option);
    const QString text = block.text();
    qreal available = m_view->width();
    if (available <= 0)
        available = qreal(INT_MAX);
    available -= 2 * margin;
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(available);
        const int start = line.textStart();
        const int end = start + line.textLength();
        if (wraps && end < text.size() && !isBlank(text[end]) && !isBlank(text[end - 1])) {
            // Ended inside a word: the line ends before it, unless the word began the line.
            int wordStart = end - 1;
            while (wordStart > start && !isBlank(text[wordStart - 1]))
                --wordStart;
            if (wordStart > start)
                line.setNumColumns(wordStart - start, available);
        }
        line.setPosition(QPointF(margin, height));
        height += line.height();
        if (line.leading() < 0)
            height += qCeil(line.leading());
    }
    layout->endLayout();
    option.setWrapMode(WordsWhole);
    layout->setTextOption(option);

    const int before = doc->lineCount();
    QTextBlock counted = block;
    counted.setLineCount(block.isVisible() ? layout->lineCount() : 0);
    if (doc->lineCount() != before)
        emit documentSizeChanged(documentSize());
}

} // namespace widgets

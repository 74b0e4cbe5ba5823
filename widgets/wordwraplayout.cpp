#include "wordwraplayout.h"

#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>
#include <QtMath>

#include <QFontMetricsF>
#include <climits>

namespace widgets {

namespace {

// The mark a block's layout carries once its lines break between words; the document's own
// option, which the toolkit's layout of a block takes, wraps anywhere.
constexpr QTextOption::WrapMode WordsWhole = QTextOption::WrapAtWordBoundaryOrAnywhere;

} // namespace

const WordWrapLayout::Advances &WordWrapLayout::advancesFor(const QFont &font)
{
    if (m_advancesFont != font || m_advances.empty()) {
        m_advancesFont = font;
        const QFontMetricsF metrics(font);
        m_advances.resize(256);
        for (int c = 0; c < 256; ++c)
            m_advances[std::size_t(c)] = metrics.horizontalAdvance(QChar(c));
    }
    return m_advances;
}

std::optional<WordWrapLayout::Cut> WordWrapLayout::cutAt(const QString &text, int start,
                                                         qreal available, const Advances &advances)
{
    // As the toolkit fills a line: characters while they fit, blanks always (they hang past
    // the end); then back to the last word's start, if the line holds one.
    qreal x = 0;
    int wordStart = -1;
    qreal wordX = 0;
    int i = start;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= advances.size() || c == u'\t')
            return std::nullopt; // tabs and wider characters: the toolkit's own measure
        const bool blank = c == u' ';
        if (!blank && i > start && x + advances[c] > available)
            break;
        if (!blank && i > start && text[i - 1] == u' ') {
            wordStart = i;
            wordX = x;
        }
        x += advances[c];
    }
    if (i == text.size())
        return Cut { i - start, available };
    if (text[i - 1] == u' ')
        return Cut { i - start, x };
    if (wordStart > start)
        return Cut { wordStart - start, wordX };
    return Cut { i - start, available }; // a word longer than the line
}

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
    const bool atEnd = charsRemoved == 0 && charsAdded > 0
        && from + charsAdded == document()->characterCount() - 1;
    {
        const QSignalBlocker held(atEnd ? this : nullptr);
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    }
    // A change inside one block is laid out at once by the toolkit: its lines again, here.
    const QTextBlock block = document()->findBlock(from);
    const bool relaid = block.isValid() && block.layout()->lineCount() > 0 && !isLaidOutHere(block);
    if (relaid)
        layOut(block);
    if (atEnd) {
        emit documentSizeChanged(documentSize());
        emit endChanged(block);
    } else if (relaid) {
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
    const Advances &advances = advancesFor(doc->defaultFont());
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        const int start = line.textStart();
        // Where the line ends, reckoned from the characters' advances: laid out once, when the
        // toolkit agrees.
        if (const std::optional<Cut> cut
            = wraps ? cutAt(text, start, available, advances) : std::nullopt) {
            line.setLineWidth(cut->width);
            if (line.textLength() == cut->length) {
                line.setPosition(QPointF(margin, height));
                height += line.height();
                if (line.leading() < 0)
                    height += qCeil(line.leading());
                continue;
            }
        }
        line.setLineWidth(available);
        const int end = start + line.textLength();
        if (wraps && end < text.size() && !isBlank(text[end]) && !isBlank(text[end - 1])) {
            // Ended inside a word: the line ends before it, unless the word began the line.
            int wordStart = end - 1;
            while (wordStart > start && !isBlank(text[wordStart - 1]))
                --wordStart;
            if (wordStart > start) {
                // Laid out again as wide as the text before the word: the blanks at its end
                // hang, as at any line's end, and the word's first character no longer fits.
                // (A count of columns would not do: the toolkit counts a tab as more than one.)
                line.setLineWidth(line.cursorToX(wordStart) - line.cursorToX(start));
                if (line.textLength() < wordStart - start)
                    line.setLineWidth(available);
            }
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

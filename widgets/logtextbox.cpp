#include "logtextbox.h"

#include "quietscrollbar.h"
#include "wordwraplayout.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <utility>
#include <cmath>

namespace widgets {

namespace {

// The most characters an intake may bring to be drawn in the turn that brought it.
constexpr qsizetype DrawnAtOnce = 4096;

} // namespace

QString toDisplayText(QStringView text)
{
    // The runs between the CRs of CR LF pairs, copied whole: the window takes in every line.
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    for (qsizetype at = text.indexOf(u'\r'); at >= 0; at = text.indexOf(u'\r', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == u'\n') {
            out.append(text.sliced(start, at - start));
            start = at + 1;
        }
    }
    out.append(text.sliced(start));
    return out;
}

LogTextBox::LogTextBox(text::TextBuffer &buffer, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_buffer(buffer)
{
    auto *document = new QTextDocument(this);
    auto *layout = new WordWrapLayout(document, viewport());
    document->setDocumentLayout(layout);
    setDocument(document);
    connect(layout, &WordWrapLayout::endChanged, this, &LogTextBox::redrawFrom);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_bar = new QuietScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(m_bar);
    // A click in the groove pages as the toolkit's own bar did for a plain text box.
    connect(m_bar, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderPageStepAdd
            || action == QAbstractSlider::SliderPageStepSub) {
            const int line = lineAPageAway(action == QAbstractSlider::SliderPageStepAdd);
            if (line >= 0)
                m_bar->setSliderPosition(line);
        }
    });
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(Wrap);
    // Every character of the code page is Latin, where shaping (kerning, ligatures) is cosmetic:
    // without it a line is laid out in less than half the time. Size and family stay the
    // window's.
    QFont unshaped;
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    setFont(unshaped);
    m_syncTimer.setSingleShot(true);
    connect(&m_syncTimer, &QTimer::timeout, this, &LogTextBox::sync);
}

void LogTextBox::scheduleSync()
{
    if (m_syncTimer.isActive())
        return;
    const int interval = m_busy ? m_busyInterval : m_interval;
    const qint64 since = m_sinceSync.isValid() ? m_sinceSync.elapsed() : interval;
    if (since >= interval && !m_syncing) {
        // Due already (a line after a quiet spell): taken in within the turn that brought it,
        // rather than in a turn of the event loop of its own for a timer of no time at all.
        sync();
        return;
    }
    m_syncTimer.start(int(std::max<qint64>(0, interval - since)));
}

void LogTextBox::sync()
{
    m_syncTimer.stop();
    const bool fed = m_feed && m_feed->takeInto(m_buffer);
    const qint64 elapsed
        = m_sinceSync.isValid() ? std::max<qint64>(m_sinceSync.elapsed(), 1) : 1000;
    m_sinceSync.start();
    const text::TextBuffer::Change change = m_buffer.takeChange();
    m_busy = (m_buffer.intake() - m_intakeAtSync) * 1000 / elapsed > BusyRate;
    m_intakeAtSync = m_buffer.intake();
    // While the feed brings changes, the box comes back for more on its own clock; once it
    // finds none, the feed's owner wakes it.
    if (fed)
        m_syncTimer.start(m_busy ? m_busyInterval : m_interval);
    if (change.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const int kept = bar->value();
    m_syncing = true;
    m_bar->hold();
    if (change.replaced)
        clear();
    qsizetype from = change.from;
    if (!change.replaced && from > 0 && from < change.to && m_buffer.text()[from - 1] == u'\r'
        && m_buffer.text()[from] == u'\n') {
        // A CR LF split between two intakes: the box already broke the line at the CR.
        ++from;
    }
    // One insertion for the whole change, so that the text box lays out the new end of the text
    // once.
    const QStringView piece = QStringView(m_buffer.text()).sliced(from, change.to - from);
    const QString inserted = toDisplayText(piece);
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(inserted);
    if (m_followEnd) {
        moveCursor(QTextCursor::End);
        bar->setValue(bar->maximum());
    } else {
        bar->setValue(kept);
    }
    m_bar->release();
    m_syncing = false;
    // A lone line or two: drawn by drawTakenIn() in this turn. More than that waits for the
    // toolkit's own turn, which keeps a flood's layout and its drawing in turns of their own.
    m_undrawn = inserted.size() <= DrawnAtOnce;
    emit synced();
}

void LogTextBox::drawTakenIn()
{
    if (std::exchange(m_undrawn, false))
        QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
}

void LogTextBox::redrawFrom(const QTextBlock &first)
{
    // What the view shows from the block's top down: the lines above it are as they were. (A
    // view that follows the end then scrolls, which moves what it drew and draws what came in.)
    const QRect view = viewport()->rect();
    const int top = int(std::floor(blockRect(first).top())) - 1;
    const QRect changed = QRect(QPoint(view.left(), top), view.bottomRight()).intersected(view);
    if (changed.isEmpty())
        return;
    viewport()->update(changed);
    emit updateRequest(changed, 0);
}

int LogTextBox::lineAPageAway(bool down) const
{
    // Down: the first line not wholly shown comes to the top. Up: the line a view's height
    // above the top comes to the top. In the box's own coordinates, the top block's top at 0.
    QRectF visible = QRectF(viewport()->rect()).translated(-contentOffset());
    QTextBlock block = firstVisibleBlock();
    if (!block.isValid())
        return -1;
    if (down) {
        qreal h = 0;
        for (QRectF rect = blockBoundingRect(block); h + rect.height() <= visible.bottom();
             rect = blockBoundingRect(block)) {
            if (!block.next().isValid())
                return -1; // the end is in view
            h += rect.height();
            block = block.next();
        }
        const QTextLayout *layout = block.layout();
        int line = 0;
        while (line < layout->lineCount() - 1
               && layout->lineAt(line).naturalTextRect().bottom() <= visible.bottom() - h)
            ++line;
        return block.firstLineNumber() + line;
    }
    visible.translate(0, -visible.height());
    qreal h = 0;
    while (h >= visible.top() && block.previous().isValid()) {
        block = block.previous();
        h -= blockBoundingRect(block).height();
    }
    const QTextLayout *layout = block.layout();
    int line = 0;
    while (line < layout->lineCount()
           && layout->lineAt(line).naturalTextRect().top() < visible.top() - h)
        ++line;
    if (line == layout->lineCount()) {
        if (block.next().isValid() && block.next() != firstVisibleBlock()) {
            block = block.next();
            line = 0;
        } else {
            line = std::max(0, line - 1);
        }
    }
    return block.firstLineNumber() + line;
}

bool LogTextBox::showsEnd() const
{
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void LogTextBox::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    if (!m_decoration)
        return;
    QPainter painter(viewport());
    m_decoration->paintOver(painter, event->rect());
}

void LogTextBox::setTopMargin(int pixels)
{
    if (viewportMargins().top() == pixels)
        return;
    setViewportMargins(0, pixels, 0, 0);
    if (m_followEnd) {
        QScrollBar *bar = verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

} // namespace widgets

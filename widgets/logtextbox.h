#pragma once

#include "textbuffer.h"
#include "textfeed.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

namespace widgets {

class QuietScrollBar;

// A read-only text box that shows a TextBuffer. Changes are taken in at most every sync
// interval, so a burst of appends costs one layout and one repaint, not one per line; the
// buffer itself always holds the exact text at once, or, when it is fed from another thread,
// once the feed is taken in.
class LogTextBox final : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit LogTextBox(text::TextBuffer &buffer, QWidget *parent = nullptr);

    // How far, in milliseconds, the screen may lag behind the text: normally, and under heavy
    // traffic (more than BusyRate characters a second), when nobody reads that fast and each
    // update holds the event loop for a few milliseconds in all.
    void setSyncIntervals(int normal, int busy)
    {
        m_interval = normal;
        m_busyInterval = busy;
    }
    static constexpr qint64 BusyRate = 4096;

    // Whether each change puts the caret at the end (and so shows the last lines). When off,
    // the view stays where the user scrolled it.
    void setFollowEnd(bool follow) { m_followEnd = follow; }

    // A feed that fills the buffer: it is taken in at every sync, and the box syncs again
    // after each interval for as long as it finds changes there; its owner asks for a sync
    // when the feed says the box must be woken.
    void setFeed(text::TextFeed *feed) { m_feed = feed; }

    // Room over the text for a strip laid across the box's top edge: the lines start below it,
    // and a box that follows the end still shows its last line.
    void setTopMargin(int pixels);

    void scheduleSync();
    // Takes in every pending change now.
    void sync();
    // Draws now what a small intake since the last call brought, instead of in a turn of the
    // event loop of its own: called once what brought the intake has been handled whole (the
    // marks over its lines are known then).
    void drawTakenIn();

    // What is drawn over the text once the box has drawn it (marks a reader needs, which are
    // no part of the text).
    class Decoration
    {
    public:
        virtual ~Decoration() = default;
        virtual void paintOver(QPainter &painter, const QRect &exposed) = 0;
    };
    void setDecoration(Decoration *decoration) { m_decoration = decoration; }
    // Room at the left of the lines, for a gutter drawn beside them; 0: none.
    void setGutterWidth(int width) { setViewportMargins(width, 0, 0, 0); }
    // A block's place in the viewport, and the first block in view.
    QRectF blockRect(const QTextBlock &block) const
    {
        return blockBoundingGeometry(block).translated(contentOffset());
    }
    QTextBlock firstShownBlock() const { return firstVisibleBlock(); }
    // Whether the view shows the text's end.
    bool showsEnd() const;
    // Whether the box is taking changes in (its view moves then, and is put back).
    bool isSyncing() const { return m_syncing; }

    // The wrap the document asks of the toolkit: anywhere, which lays a 60,000-character line
    // out in a few milliseconds, where the toolkit's word-or-anywhere wrap takes a tenth of a
    // second. The lines the box shows break between words all the same (WordWrapLayout lays
    // each block out again before it is drawn); only a word longer than a line is broken, where
    // the line ends. The toolkit lays out only the lines in view.
    static constexpr QTextOption::WrapMode Wrap = QTextOption::WrapAnywhere;

signals:
    // A sync took changes in.
    void synced();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Draws the view again from a block down, after text was put at the end.
    void redrawFrom(const QTextBlock &first);
    // The line a page down or up from the view brings to the top; -1: the end is in view.
    int lineAPageAway(bool down) const;

    text::TextBuffer &m_buffer;
    QuietScrollBar *m_bar = nullptr;
    QTimer m_syncTimer;
    QElapsedTimer m_sinceSync;
    int m_interval = 20;
    int m_busyInterval = 250;
    bool m_busy = false;
    qint64 m_intakeAtSync = 0;
    text::TextFeed *m_feed = nullptr;
    bool m_followEnd = true;
    Decoration *m_decoration = nullptr;
    bool m_syncing = false;
    bool m_undrawn = false; // a small intake waits for its repaint
};

// The text as the box holds it: the text itself, with CR LF as one line break (the box's own, so
// that a copy and a screen reader see one line end where the text has one; a CR of its own and
// an LF of its own are line breaks too). Nothing else is added or left out.
QString toDisplayText(QStringView text);

} // namespace widgets

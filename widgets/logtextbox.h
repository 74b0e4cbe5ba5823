#pragma once

#include "textbuffer.h"
#include "textfeed.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

namespace widgets {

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

    void scheduleSync();
    // Takes in every pending change now.
    void sync();

    // Lines break between words, and a word too long for the box anywhere in it. Laying out a
    // word of thousands of characters that way takes the toolkit a tenth of a second or more,
    // so while the text holds one (a flood of 60,000-character lines), lines break anywhere.
    static constexpr qsizetype LongWord = 1000;
    // A line longer than LongLine characters is shown as paragraphs of their own, broken after
    // the first space past LongLine characters, or inside a word at twice that: the toolkit
    // lays out only the paragraphs in view, and one of 60,000 characters would take it longer
    // than a frame.
    static constexpr qsizetype LongLine = 1000;

private:
    void followWords(QStringView inserted, bool replaced);

    text::TextBuffer &m_buffer;
    QTimer m_syncTimer;
    QElapsedTimer m_sinceSync;
    int m_interval = 20;
    int m_busyInterval = 250;
    bool m_busy = false;
    qint64 m_intakeAtSync = 0;
    text::TextFeed *m_feed = nullptr;
    bool m_followEnd = true;
    qsizetype m_wordAtEnd = 0; // the length of the word the text ends in
    qsizetype m_shownLineLength = 0; // the characters shown since the last line break
    bool m_holdsLongWord = false;
};

// The text as the box shows it: CR LF is one line break on screen (the text box would otherwise
// show an empty line for the CR), and a long line is broken (LogTextBox::LongLine).
// lineLength carries the length of the line shown last from one piece of a text to the next.
QString toDisplayText(QStringView text, qsizetype &lineLength);
QString toDisplayText(QStringView text);

} // namespace widgets

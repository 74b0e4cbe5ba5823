#pragma once

#include "textbuffer.h"

#include <QMutex>
#include <QString>

#include <chrono>

namespace text {

// Carries the changes of a text buffer written on one thread to a copy read on another. The
// writer hands over what changed after each piece of work; the reader takes it in on its own
// clock while changes keep coming, and is woken only once it has found the feed empty. So a
// busy writer never wakes the reader: a thread woken by another tends to be run on the
// processor the other just used, where its work would then hold up the writer's next turn.
// What waits is one change at most (a replacement, or appends since the last intake), so
// however long the reader takes, the feed holds no more than the text has grown; each side
// holds the lock only to add a piece or to swap one string for another.
class TextFeed
{
public:
    // Writer: hands over the source's change since its last one. True when the reader must be
    // woken: it found the feed empty at its last intake (or has not taken any yet), and has
    // not been told since.
    bool publish(TextBuffer &source);

    // How long a busy writer's changes may stay with it while the reader has a piece still to
    // take: the reader takes in at most ten times a second, so copying the text for it after
    // every line (a 60,000-character replacement each) is work nobody reads.
    static constexpr std::chrono::milliseconds HoldLimit { 50 };
    struct Offer
    {
        bool wake = false; // as publish() says
        bool held = false; // the change stayed with the source: offer again within HoldLimit
    };
    // Writer: publish(), unless a piece still waits untaken and the last hand-over is less than
    // HoldLimit old; then the change stays in the source and goes with the next one.
    Offer offer(TextBuffer &source, std::chrono::steady_clock::time_point now);
    // Reader: applies what waits to the copy; false when nothing did, and the reader then waits
    // to be woken.
    bool takeInto(TextBuffer &copy);

private:
    QMutex m_mutex;
    bool m_waiting = false;
    bool m_readerAsleep = true;
    bool m_replaced = false;
    std::chrono::steady_clock::time_point m_handedOver; // the writer's
    QString m_text;
    QString m_taken; // the reader's, swapped for m_text so that neither side allocates anew
};

} // namespace text

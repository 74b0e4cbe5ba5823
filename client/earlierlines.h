#pragma once

#include "earlierframe.h"

#include <QByteArray>
#include <QList>

namespace wisplet {

// Recognises the lines a server sends right after this user's welcome as said before the join.
// Only a frame that opens with the very next text after the welcome, holds the count of lines it
// announces and closes with the check of exactly those lines is taken; its lines are held until
// it closes. Anything else (a user's line that looks like a frame in the middle of the talk, a
// frame broken, cut short or with a check that fits other lines, an order or a roster on the
// way) gives back what was held as the ordinary lines it is: a user can make a line of its own
// look earlier, as it could write any text before, but cannot hide another's line among
// earlier ones or give it a time.
class EarlierLines
{
public:
    struct Outcome
    {
        QList<QByteArray> ordinary; // to show as lines arrive, in order, before `earlier`
        QList<QByteArray> earlier; // the whole frame, its two plain lines included
        std::optional<protocol::EarlierOpening> opening; // with `earlier`
    };

    // The server's welcome to this user was shown: the frame may come next.
    void welcomed();
    // A text the transcript shows arrived.
    Outcome shown(const QByteArray &text);
    // Something not shown arrived (an order, a roster): a frame open is no frame.
    QList<QByteArray> interrupted();
    // Whether the last text given to shown() was taken into a frame (held, or released as
    // earlier): it is no echo of a line of this user's.
    bool tookLast() const { return m_tookLast; }
    // Whether shown() would take this text into a frame, before it is given: a text it takes is
    // no echo of a line of this user's. (A frame that then breaks gives its lines back as
    // ordinary ones, which are not followed as echoes either.)
    bool mayTake(const QByteArray &text) const;

private:
    enum class State { Talk, Welcomed, InFrame };
    QList<QByteArray> release();

    State m_state = State::Talk;
    protocol::EarlierOpening m_opening;
    QByteArray m_openingText;
    QList<QByteArray> m_lines;
    bool m_tookLast = false;
};

} // namespace wisplet

#pragma once

#include "ownlines.h"
#include "serverwatch.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace wisplet {

// Where the two watches of the chat window meet: the server's silence and the user's own lines
// on their way back. It merges their deadlines into one, says what the status strip shows and
// when that changes, when the desktop is told of a silence, what Resend sends, and when to join
// again. A join again that finds the server still holding this user takes another slot of the
// same address and port (one more for each join again whose welcome was lost): every datagram
// then comes once for each slot, the welcome first, so the copies are dropped and each extra
// slot is freed with a farewell at once (sent again while copies keep coming); the server's
// notices that this user left, the farewells' answers, are not shown. The window forwards every
// event and does what each Turn says. Times are steady milliseconds.
class ChatWatch
{
public:
    // A farewell for the extra slot that copies still follow after this long was lost.
    static constexpr qint64 FarewellAnswerMs = 3000;
    // With no copy for this long (two rosters and a margin) the extra slot is gone.
    static constexpr qint64 DoubledEndMs = 12000;
    // Two copies of one datagram come within this of each other; two rosters never do.
    static constexpr qint64 CopyWithinMs = 500;

    struct Strip
    {
        QString server; // the server's status; empty while it answers
        bool joinAgain = false; // "Join again" offered
        QList<QByteArray> unconfirmed; // the user's lines not relayed back, in the order sent
        bool resendEnabled = false;
        bool shown() const { return !server.isEmpty() || !unconfirmed.isEmpty(); }
        friend bool operator==(const Strip &, const Strip &) = default;
    };

    struct Turn
    {
        bool sendJoin = false;
        bool sendFarewell = false;
        QList<QByteArray> resend; // the user's lines to send again, in order
        bool notify = false; // a silence no link explains began: worth a desktop notification
        bool stripChanged = false;
    };

    // The first join request went out, with this nick.
    Turn joinSent(const QByteArray &nick, qint64 now);
    // A datagram from the server; shown false when it is a copy for an extra slot, or the
    // answer to that slot's farewell, which the user is not to see.
    struct Heard
    {
        bool shown = true;
        Turn turn;
    };
    // echoable: whether it may be the echo of a line of the user's (not one of the lines said
    // before the join that a server sends with its welcome).
    Heard heard(const QByteArray &datagram, qint64 now, bool echoable = true);
    // A chat line of the user's went out; followed for its echo once the server has answered a
    // join (before that it relays the line to the others, never back to a sender it holds no
    // slot for).
    Turn lineSent(const QByteArray &datagram, qint64 now);
    Turn resend(qint64 now);
    // The strip's "Join again".
    Turn joinAgain(qint64 now);
    // The server's close order.
    Turn closed(qint64 now);
    // What is due at `now`.
    Turn check(qint64 now);

    // The next moment check() has something to do, if ever without another event.
    std::optional<qint64> nextDeadline(qint64 now) const;
    Strip strip(qint64 now) const;

    const ServerWatch &server() const { return m_server; }

private:
    // Sets the turn's stripChanged when the strip differs from what was last shown.
    Turn &finish(Turn &turn, qint64 now);
    void serverTurn(Turn &turn, qint64 now);
    void expireDoubled(qint64 now);
    void joinAgainSent();

    ServerWatch m_server;
    OwnLines m_lines;
    QByteArray m_nick;
    bool m_closed = false;
    Strip m_shown;

    QByteArray m_last; // the last datagram shown, as a copy of it would come
    qint64 m_lastAt = 0;
    quint64 m_shownCount = 0; // datagrams shown so far: which one the copies follow
    int m_copies = 0; // of the last datagram shown
    bool m_rejoined = false; // a join again went out, and its welcome has not come
    std::optional<qint64> m_rejoinHeardAt; // the first datagram since
    bool m_doubled = false; // extra slots of this address and port are being freed
    quint64 m_farewellFor = 0; // the datagram whose copies the farewells answer
    int m_farewellsSent = 0;
    qint64 m_farewellAt = 0;
    qint64 m_lastCopyAt = 0;
};

} // namespace wisplet

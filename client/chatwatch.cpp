#include "chatwatch.h"

#include "datagrams.h"
#include "literals.h"
#include "mention.h"

#include <algorithm>

namespace wisplet {

ChatWatch::Turn ChatWatch::joinSent(const QByteArray &nick, qint64 now)
{
    m_nick = nick;
    m_server.joinSent(now);
    Turn turn;
    serverTurn(turn, now);
    return finish(turn, now);
}

ChatWatch::Heard ChatWatch::heard(const QByteArray &datagram, qint64 now)
{
    Heard heard;
    m_server.heard(now);
    const bool copy = datagram == m_last;
    // The server makes both texts once for all its users: the same one twice in a row (a roster
    // within a moment, not five seconds on) went to two slots of this address and port. The
    // server still held this user when the join again came, or the welcome of the first join
    // was lost and its second request took a slot too.
    const bool twoSlots = copy
        && (isOwnWelcome(datagram, m_nick)
            || (now - m_lastAt < CopyWithinMs && datagram.startsWith(protocol::RosterPrefix)));
    if (twoSlots && !m_doubled) {
        m_doubled = true;
        heard.turn.sendFarewell = true;
        m_farewellAt = now;
        m_lastCopyAt = now;
        heard.shown = false;
    } else if (copy && m_doubled) {
        heard.shown = false;
        m_lastCopyAt = now;
        if (now - m_farewellAt >= FarewellAnswerMs) {
            heard.turn.sendFarewell = true; // the first was lost: the copies still come
            m_farewellAt = now;
        }
    } else if (m_doubled && datagram == protocol::leaveNotice(m_nick)) {
        m_doubled = false; // the extra slot is free
        heard.shown = false;
    }
    if (heard.shown) {
        m_last = datagram;
        m_lastAt = now;
        m_lines.heard(datagram);
    } else {
        m_last.clear(); // a third alike is the user's own again
    }
    serverTurn(heard.turn, now);
    finish(heard.turn, now);
    return heard;
}

ChatWatch::Turn ChatWatch::lineSent(const QByteArray &datagram, qint64 now)
{
    if (m_server.hasAnswered() && !m_closed && isOwnLine(datagram, m_nick))
        m_lines.sent(datagram, now);
    Turn turn;
    return finish(turn, now);
}

ChatWatch::Turn ChatWatch::resend(qint64 now)
{
    Turn turn;
    if (!m_closed)
        turn.resend = m_lines.resend(now);
    return finish(turn, now);
}

ChatWatch::Turn ChatWatch::joinAgain(qint64 now)
{
    Turn turn;
    turn.sendJoin = m_server.joinAgain(now);
    return finish(turn, now);
}

ChatWatch::Turn ChatWatch::closed(qint64 now)
{
    m_closed = true;
    m_server.closed();
    Turn turn;
    return finish(turn, now);
}

ChatWatch::Turn ChatWatch::check(qint64 now)
{
    Turn turn;
    serverTurn(turn, now);
    return finish(turn, now);
}

void ChatWatch::serverTurn(Turn &turn, qint64 now)
{
    if (m_doubled && now - m_lastCopyAt >= DoubledEndMs)
        m_doubled = false; // no copy for two rosters: its farewell's answer was lost
    const ServerWatch::Turn server = m_server.check(now);
    turn.sendJoin = turn.sendJoin || server.sendJoin;
    turn.notify = turn.notify || server.longSilenceBegan;
}

std::optional<qint64> ChatWatch::nextDeadline(qint64 now) const
{
    std::optional<qint64> next = m_server.nextCheck();
    const auto consider = [&](qint64 at) { next = next ? std::min(*next, at) : at; };
    if (const std::optional<qint64> echo = m_lines.nextCheck(now))
        consider(*echo);
    if (m_doubled)
        consider(m_lastCopyAt + DoubledEndMs);
    return next;
}

ChatWatch::Strip ChatWatch::strip(qint64 now) const
{
    Strip strip;
    strip.server = m_server.statusText();
    strip.joinAgain = m_server.mayJoinAgain();
    strip.unconfirmed = m_lines.unconfirmed(now);
    strip.resendEnabled = !m_closed && !strip.unconfirmed.isEmpty();
    return strip;
}

ChatWatch::Turn &ChatWatch::finish(Turn &turn, qint64 now)
{
    Strip shown = strip(now);
    if (!(shown == m_shown)) {
        m_shown = std::move(shown);
        turn.stripChanged = true;
    }
    return turn;
}

} // namespace wisplet

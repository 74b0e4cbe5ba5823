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

ChatWatch::Heard ChatWatch::heard(const QByteArray &datagram, qint64 now, bool echoable)
{
    Heard heard;
    m_server.heard(now);
    expireDoubled(now);
    // A copy comes right behind the datagram it copies, once for every extra slot.
    const bool copy = datagram == m_last && now - m_lastAt < CopyWithinMs;
    // The server makes both texts once for all its users: the same one twice in a row (a roster
    // within a moment, not five seconds on) went to two slots of this address and port. The
    // server still held this user when the join again came (or a join's welcome was lost and
    // its next request took a slot too).
    const bool twoSlots
        = copy && (isOwnWelcome(datagram, m_nick) || datagram.startsWith(protocol::RosterPrefix));
    if (m_rejoined && !m_rejoinHeardAt)
        m_rejoinHeardAt = now;
    if (copy && !m_doubled && !twoSlots && m_rejoined) {
        // What the server relayed between the join again and its welcome comes once for each
        // slot too, before the welcome tells how many there are.
        heard.shown = false;
    } else if (copy && (m_doubled || twoSlots)) {
        heard.shown = false;
        m_lastCopyAt = now;
        ++m_copies;
        if (!m_doubled) {
            // Found out now: one farewell for every extra slot this datagram came to.
            m_doubled = true;
            m_farewellFor = m_shownCount;
            m_farewellsSent = 0;
        } else if (m_farewellFor != m_shownCount && now - m_farewellAt >= FarewellAnswerMs) {
            // Copies still come after the farewells' answers were due: some were lost.
            m_farewellFor = m_shownCount;
            m_farewellsSent = 0;
        }
        if (m_farewellFor == m_shownCount && m_farewellsSent < m_copies) {
            ++m_farewellsSent;
            heard.turn.sendFarewell = true;
            m_farewellAt = now;
        }
    } else if (m_doubled && datagram == protocol::leaveNotice(m_nick)) {
        heard.shown = false; // an extra slot freed: the user is still here
    }
    if (heard.shown && isOwnWelcome(datagram, m_nick))
        m_rejoined = false; // its copies, if any, follow: they tell of the slots
    if (heard.shown) {
        ++m_shownCount;
        m_copies = 0;
        m_last = datagram;
        m_lastAt = now;
        if (echoable)
            m_lines.heard(datagram);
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
    if (turn.sendJoin)
        joinAgainSent();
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
    expireDoubled(now);
    const ServerWatch::Turn server = m_server.check(now);
    if (server.sendJoin)
        joinAgainSent();
    turn.sendJoin = turn.sendJoin || server.sendJoin;
    turn.notify = turn.notify || server.longSilenceBegan;
}

void ChatWatch::joinAgainSent()
{
    m_rejoined = true;
    m_rejoinHeardAt.reset();
}

void ChatWatch::expireDoubled(qint64 now)
{
    if (m_rejoined && m_rejoinHeardAt && now - *m_rejoinHeardAt >= DoubledEndMs)
        m_rejoined = false; // its welcome was lost
    if (!m_rejoined)
        m_rejoinHeardAt.reset();
    if (m_doubled && now - m_lastCopyAt >= DoubledEndMs)
        m_doubled = false; // no copy for two rosters: one slot is left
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

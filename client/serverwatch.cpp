#include "serverwatch.h"

#include <algorithm>

namespace wisplet {

void ServerWatch::joinSent(qint64 now)
{
    m_watching = true;
    ++m_joinSends;
    m_lastJoin = now;
    m_silentSince = now;
}

void ServerWatch::heard(qint64 now)
{
    if (!m_watching)
        return;
    m_answered = true;
    m_silentSince = now;
    m_longTold = false;
    m_nextRejoin.reset();
    m_rejoinGap = FirstRejoinGapMs;
    m_status = Status::Answering;
}

void ServerWatch::closed()
{
    m_watching = false;
    m_nextRejoin.reset();
    m_status = Status::Answering;
}

bool ServerWatch::joinAgain(qint64 now)
{
    if (!mayJoinAgain())
        return false;
    rejoin(now);
    return true;
}

void ServerWatch::rejoin(qint64 now)
{
    m_lastJoin = now;
    m_status = Status::JoiningAgain;
    m_nextRejoin = now + m_rejoinGap;
    m_rejoinGap = std::min(2 * m_rejoinGap, LongestRejoinGapMs);
}

ServerWatch::Turn ServerWatch::check(qint64 now)
{
    Turn turn;
    if (!m_watching)
        return turn;
    if (!m_answered && m_joinSends < MostJoinSends && now - m_lastJoin >= JoinAnswerMs) {
        joinSent(now);
        m_status = Status::TryingAgain;
        turn.sendJoin = true;
    }
    if ((m_status == Status::Answering || m_status == Status::TryingAgain)
        && now - m_silentSince >= SilenceMs) {
        m_status = Status::NotAnswering;
        turn.silenceBegan = true;
    }
    if (!m_longTold && now - m_silentSince >= LongSilenceMs) {
        m_longTold = true;
        turn.longSilenceBegan = true;
        if (!m_nextRejoin) // unless the user has just asked for one
            m_nextRejoin = now;
    }
    if (m_nextRejoin && now >= *m_nextRejoin) {
        rejoin(now);
        turn.sendJoin = true;
    }
    return turn;
}

std::optional<qint64> ServerWatch::nextCheck() const
{
    if (!m_watching)
        return std::nullopt;
    std::optional<qint64> next;
    const auto consider = [&](qint64 at) { next = next ? std::min(*next, at) : at; };
    if (m_status == Status::Answering || m_status == Status::TryingAgain)
        consider(m_silentSince + SilenceMs);
    if (!m_longTold)
        consider(m_silentSince + LongSilenceMs);
    if (m_nextRejoin)
        consider(*m_nextRejoin);
    if (!m_answered && m_joinSends < MostJoinSends)
        consider(m_lastJoin + JoinAnswerMs);
    return next;
}

QString ServerWatch::statusText() const
{
    switch (m_status) {
    case Status::TryingAgain:
        return TryingAgainText;
    case Status::NotAnswering:
        return NotAnsweringText;
    case Status::JoiningAgain:
        return JoiningAgainText;
    case Status::Answering:
        break;
    }
    return QString();
}

} // namespace wisplet

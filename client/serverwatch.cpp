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
    m_status = Status::Answering;
}

void ServerWatch::closed()
{
    m_watching = false;
    m_status = Status::Answering;
}

ServerWatch::Turn ServerWatch::check(qint64 now)
{
    Turn turn;
    if (!m_watching)
        return turn;
    if (!m_answered && m_joinSends < MostJoinSends && now - m_lastJoin >= JoinAnswerMs) {
        joinSent(now);
        m_status = Status::TryingAgain;
        turn.resendJoin = true;
    }
    if (m_status != Status::NotAnswering && now - m_silentSince >= SilenceMs) {
        m_status = Status::NotAnswering;
        turn.silenceBegan = true;
    }
    return turn;
}

std::optional<qint64> ServerWatch::nextCheck() const
{
    if (!m_watching || m_status == Status::NotAnswering)
        return std::nullopt;
    qint64 next = m_silentSince + SilenceMs;
    if (!m_answered && m_joinSends < MostJoinSends)
        next = std::min(next, m_lastJoin + JoinAnswerMs);
    return next;
}

QString ServerWatch::statusText() const
{
    switch (m_status) {
    case Status::TryingAgain:
        return TryingAgainText;
    case Status::NotAnswering:
        return NotAnsweringText;
    case Status::Answering:
        break;
    }
    return QString();
}

} // namespace wisplet

#include "earlierlines.h"

#include "literals.h"

namespace wisplet {

void EarlierLines::welcomed()
{
    // A welcome inside a frame (a rejoin's) ends it unclosed; its lines were shown already.
    m_state = State::Welcomed;
}

QList<QByteArray> EarlierLines::release()
{
    QList<QByteArray> held;
    if (m_state == State::InFrame) {
        held.append(m_openingText);
        held.append(m_lines);
    }
    m_lines.clear();
    m_openingText.clear();
    m_state = State::Talk;
    return held;
}

QList<QByteArray> EarlierLines::interrupted()
{
    m_tookLast = false;
    return release();
}

bool EarlierLines::mayTake(const QByteArray &text) const
{
    switch (m_state) {
    case State::Talk:
        return false;
    case State::Welcomed:
        return protocol::readEarlierOpening(text).has_value();
    case State::InFrame:
        return true;
    }
    return false;
}

EarlierLines::Outcome EarlierLines::shown(const QByteArray &text)
{
    Outcome outcome;
    m_tookLast = false;
    switch (m_state) {
    case State::Talk:
        outcome.ordinary.append(text);
        return outcome;
    case State::Welcomed:
        if (const std::optional<protocol::EarlierOpening> opening
            = protocol::readEarlierOpening(text)) {
            m_state = State::InFrame;
            m_opening = *opening;
            m_openingText = text;
            m_tookLast = true;
            return outcome;
        }
        m_state = State::Talk;
        outcome.ordinary.append(text);
        return outcome;
    case State::InFrame:
        break;
    }
    if (m_lines.size() < m_opening.count) {
        // A server keeps only chat lines, each its sender's nick (which may be empty), then ": ".
        if (text.contains(protocol::ChatSeparator)) {
            m_lines.append(text);
            m_tookLast = true;
            return outcome;
        }
    } else if (protocol::isEarlierClosing(text, m_lines)) {
        outcome.earlier.append(m_openingText);
        outcome.earlier.append(m_lines);
        outcome.earlier.append(text);
        outcome.opening = m_opening;
        m_lines.clear();
        m_openingText.clear();
        m_state = State::Talk;
        m_tookLast = true;
        return outcome;
    }
    outcome.ordinary = release();
    outcome.ordinary.append(text);
    return outcome;
}

} // namespace wisplet

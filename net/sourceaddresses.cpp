#include "sourceaddresses.h"

namespace net {

SourceAddresses::SourceAddresses(Lookup lookup)
    : m_lookup(std::move(lookup))
{ }

bool SourceAddresses::lookUp(quint32 to, quint32 from, std::int64_t nowMs)
{
    if (nowMs - m_since >= KeepMs || nowMs < m_since || m_count >= Capacity) {
        m_known = {};
        m_count = 0;
        m_since = nowMs;
        m_hasLast = false;
    }
    std::size_t i = (to * 2654435761u) % Buckets;
    while (m_known[i].used && m_known[i].to != to)
        i = (i + 1) % Buckets;
    if (!m_known[i].used) {
        m_known[i] = { to, m_lookup(to), true };
        ++m_count;
    }
    m_lastTo = to;
    m_lastFrom = from;
    m_lastAnswer = m_known[i].chosen != from;
    m_hasLast = true;
    return m_lastAnswer;
}

} // namespace net

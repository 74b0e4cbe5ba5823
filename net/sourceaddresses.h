#pragma once

#include <QtGlobal>

#include <array>
#include <cstdint>
#include <functional>

namespace net {

// Which sends must name the local address they leave from. A server answers from the address a
// user reached; naming it costs the system a lookup per datagram, so it is named only where the
// system would pick another address for that peer by itself (a machine reached at one of its
// several addresses). The system's choice is asked once per peer address and kept for KeepMs,
// as routes change; at most Capacity peers are kept at a time.
class SourceAddresses
{
public:
    static constexpr std::int64_t KeepMs = 5000;
    static constexpr std::size_t Capacity = 64;

    // The source the system picks for a destination (routeSource, or a test's stand-in).
    using Lookup = std::function<quint32(quint32 destination)>;
    explicit SourceAddresses(Lookup lookup);

    // Whether a datagram to that address, to leave from `from`, must say so; from 0 never must.
    // Inline for the relay's common case, the same peer and address as the last datagram.
    bool mustName(quint32 to, quint32 from, std::int64_t nowMs)
    {
        if (from == 0)
            return false;
        if (m_hasLast && to == m_lastTo && from == m_lastFrom && nowMs >= m_since
            && nowMs - m_since < KeepMs)
            return m_lastAnswer;
        return lookUp(to, from, nowMs);
    }

private:
    bool lookUp(quint32 to, quint32 from, std::int64_t nowMs);

    struct Known
    {
        quint32 to = 0;
        quint32 chosen = 0;
        bool used = false;
    };
    static constexpr std::size_t Buckets = 2 * Capacity; // open addressing, at most half full

    Lookup m_lookup;
    std::array<Known, Buckets> m_known {};
    std::size_t m_count = 0;
    std::int64_t m_since = 0;
    // The last answer: a relay asks for one peer after another, often the same.
    quint32 m_lastTo = 0, m_lastFrom = 0;
    bool m_lastAnswer = false;
    bool m_hasLast = false;
};

} // namespace net

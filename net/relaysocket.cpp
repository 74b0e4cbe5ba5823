#include "relaysocket.h"

#include "localaddress.h"
#include "udpbind.h"

#include <chrono>
#include <cstring>

namespace net {
namespace {

// Sends gathered beyond this go out at once, in the order made: a burst holds no more.
constexpr std::size_t GatherLimit = 1024;

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

RelaySocket::RelaySocket(int localPort)
    : m_localPort(localPort)
    , m_sources(routeSource)
{ }

bool RelaySocket::Bind()
{
    if (!bindUdp(m_socket, m_localPort, m_error))
        return false;
    m_fd = int(m_socket.socketDescriptor());
    return true;
}

bool RelaySocket::takeArrivals(ArrivalHandler &handler)
{
    if (m_fd < 0)
        return false;
    const int count = m_reads.receive(m_fd);
    ++m_burstDepth;
    for (int i = 0; i < count; ++i) {
        // Over the read buffer, not a copy: the datagram's bytes are relayed from where they
        // were read, and are sent before the next read reuses the buffer.
        const QByteArrayView data = m_reads.data(i);
        m_datagram = QByteArray::fromRawData(data.data(), data.size());
        handler.arrived(m_datagram, m_reads.source(i));
    }
    --m_burstDepth;
    flushSends();
    m_datagram = QByteArray();
    return count == BatchRead::Size;
}

bool RelaySocket::send(const protocol::Destination &to, const QByteArray &data)
{
    m_gathered.push_back({ to, data });
    if (m_burstDepth > 0) {
        if (m_gathered.size() >= GatherLimit)
            flushSends();
        return true;
    }
    const SendCounts before = m_sendCounts;
    flushSends();
    if (m_sendCounts.sent != before.sent)
        return true;
    m_error = { m_lastSendError, QString::fromLocal8Bit(std::strerror(m_lastSendError)) };
    return false;
}

void RelaySocket::flushSends()
{
    const std::size_t count = m_gathered.size();
    if (count == 0)
        return;
    if (m_fd < 0) {
        // Nothing goes out before the bind: the server has no users then.
        m_sendCounts.failed += count;
        m_lastSendError = ENOTCONN;
        m_gathered.clear();
        return;
    }
    m_messages.resize(count);
    const std::int64_t now = nowMs();
    for (std::size_t i = 0; i < count; ++i) {
        const Gathered &g = m_gathered[i];
        m_messages.set(i, g.to, g.data.constData(), std::size_t(g.data.size()),
                       m_sources.mustName(g.to.address, g.to.from, now));
    }
    const BatchSendResult result = m_messages.send(m_fd, count);
    m_sendCounts.add(result);
    if (result.sent < count)
        m_lastSendError = result.lastError;
    m_gathered.clear();
}

} // namespace net

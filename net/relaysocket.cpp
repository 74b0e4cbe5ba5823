#include "relaysocket.h"

#include "localaddress.h"
#include "refusals.h"
#include "udpbind.h"
#include "udptakeover.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace net {
namespace {

// Sends gathered beyond this go out at once, in the order made: a burst holds no more.
constexpr std::size_t GatherLimit = 1024;

} // namespace

RelaySocket::RelaySocket(int localPort)
    : m_localPort(localPort)
    , m_sources(routeSource)
{ }

bool RelaySocket::Bind()
{
    if (!bindUdp(m_socket, m_localPort, m_error))
        return false;
    useDescriptor();
    return true;
}

bool RelaySocket::takeOver(int descriptor)
{
    if (!takeOverUdp(m_socket, descriptor, m_localPort, m_error))
        return false;
    useDescriptor();
    return true;
}

void RelaySocket::useDescriptor()
{
    m_fd = int(m_socket.socketDescriptor());
    // A read that waits must wait: every other call here says MSG_DONTWAIT itself.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // Port-unreachable answers kept in the error queue, naming the user gone.
    Refusals::enable(m_fd);
}

bool RelaySocket::refusalsWaiting()
{
    if (m_fd >= 0)
        Refusals::take(m_fd, m_refused);
    return !m_refused.empty();
}

std::vector<protocol::Destination> RelaySocket::takeRefusals()
{
    if (m_fd >= 0)
        Refusals::take(m_fd, m_refused);
    return std::exchange(m_refused, {});
}

bool RelaySocket::takeArrivals(DatagramHandler &handler, bool wait)
{
    if (m_fd < 0)
        return false;
    const int count = m_reads.receive(m_fd, wait);
    // The answers take room in the socket's buffer: taken out as soon as one is seen.
    if (m_reads.takeRefusalSeen())
        Refusals::take(m_fd, m_refused);
    ++m_burstDepth;
    for (int i = 0; i < count; ++i) {
        const protocol::Destination source = m_reads.source(i);
        if (m_ignoredPort != 0 && source.port == m_ignoredPort
            && source.address == m_ignoredAddress) {
            ++m_ignoredCount;
            continue;
        }
        // Over the read buffer, not a copy: the datagram's bytes are relayed from where they
        // were read, and are sent before the next read reuses the buffer.
        const QByteArrayView data = m_reads.data(i);
        m_datagram = QByteArray::fromRawData(data.data(), data.size());
        handler.arrived(m_datagram, source);
    }
    --m_burstDepth;
    flushSends();
    m_datagram = QByteArray();
    return count == BatchRead::Size;
}

bool RelaySocket::setWaitLimit(std::chrono::microseconds limit)
{
    if (m_fd < 0)
        return false;
    const timeval value { time_t(limit.count() / 1000000), suseconds_t(limit.count() % 1000000) };
    return ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

bool RelaySocket::send(const protocol::Destination &to, const QByteArray &data)
{
    // The same bytes as the last send's (where they are is what they are: a kept payload holds
    // them, or the caller keeps them till the burst ends) are not kept again.
    if (m_payloads.empty() || m_payloads.back().constData() != data.constData()
        || m_payloads.back().size() != data.size())
        m_payloads.push_back(data);
    m_gathered.push_back({ to, quint32(m_payloads.size() - 1) });
    if (m_burstDepth > 0) {
        if (m_gathered.size() >= GatherLimit)
            flushSends();
        return true;
    }
    const SendCounts before = m_sendCounts;
    flushSends();
    if (m_sendCounts.sent != before.sent)
        return true;
    m_error = protocol::systemError(m_lastSendError);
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
        m_payloads.clear();
        return;
    }
    m_messages.resize(count);
    const std::int64_t now = steadyMs();
    for (std::size_t i = 0; i < count; ++i) {
        const Gathered &g = m_gathered[i];
        const QByteArray &data = m_payloads[g.payload];
        m_messages.set(i, g.to, data.constData(), std::size_t(data.size()),
                       m_sources.mustName(g.to.address, g.to.from, now));
    }
    const BatchSendResult result = m_messages.send(m_fd, count);
    m_sendCounts.add(result);
    if (result.sent < count)
        m_lastSendError = result.lastError;
    m_gathered.clear();
    m_payloads.clear();
}

} // namespace net

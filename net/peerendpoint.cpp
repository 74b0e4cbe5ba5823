#include "peerendpoint.h"

#include "literals.h"
#include "localaddress.h"
#include "udpbind.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {
namespace {

// At most this many datagrams a turn of the event loop, and for at most this long, so that a
// flood still lets it breathe (a window repaints, its timers fire): what is left is readable at
// once. Each datagram may cost its owner a fraction of a millisecond (a line of 60,000
// characters shown), so the time is looked at after each.
constexpr int TurnLimit = 32 * BatchRead::Size;
constexpr qint64 TurnBudgetNs = 2'000'000;

} // namespace

PeerEndpoint::PeerEndpoint(int localPort, QObject *parent)
    : QObject(parent)
    , m_localPort(localPort)
    , m_errorBuffer(protocol::MaxDatagramSize + 1, Qt::Uninitialized)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &PeerEndpoint::readPending);
    // Sends before the bind make the toolkit bind the socket itself: no proxy there either.
    m_socket.setProxy(QNetworkProxy::NoProxy);
}

bool PeerEndpoint::setLocalPort(int port)
{
    m_localPort = port;
    return checkPort(port, m_error);
}

QString PeerEndpoint::LocalIP()
{
    return localAddress();
}

bool PeerEndpoint::Bind()
{
    if (!bindUdp(m_socket, m_localPort, m_error))
        return false;
#ifdef IP_RECVERR
    // Port-unreachable reports on this unconnected socket; drainErrors() collects them.
    const int on = 1;
    ::setsockopt(int(m_socket.socketDescriptor()), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
#endif
    return true;
}

bool PeerEndpoint::send(const protocol::Destination &to, const QByteArray &data)
{
    if (!isBound()) {
        // Before a bind, the toolkit's socket binds itself to a port of the system's choosing.
        if (m_socket.writeDatagram(data, QHostAddress(to.address), to.port) == data.size())
            return true;
        m_error = { EIO, m_socket.errorString() };
        return false;
    }
    m_message.resize(1);
    m_message.set(0, to, data.constData(), std::size_t(data.size()), to.from != 0);
    const BatchSendResult result = m_message.send(int(m_socket.socketDescriptor()), 1);
    if (result.sent == 1)
        return true;
    m_error = protocol::systemError(result.lastError);
    return false;
}

bool PeerEndpoint::drainErrors()
{
    bool refused = false;
#ifdef IP_RECVERR
    const int fd = int(m_socket.socketDescriptor());
    char control[512];
    for (int i = 0; i < 1024; ++i) {
        iovec iov { m_errorBuffer.data(), std::size_t(m_errorBuffer.size()) };
        msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
                int code = 0;
                std::memcpy(&code, CMSG_DATA(c), sizeof code); // sock_extended_err::ee_errno
                refused = refused || code == ECONNREFUSED;
            }
        }
    }
#endif
    return refused;
}

void PeerEndpoint::deliver(QByteArrayView bytes, const protocol::Destination &source)
{
    m_data = bytes.toByteArray();
    m_source = source;
    emit DataArrival(bytes.size());
}

void PeerEndpoint::readPending()
{
    // A refusal was reported before the datagrams now waiting were read: it is raised first, so
    // that a datagram from the peer after it counts as the newer news.
    if (drainErrors())
        emit Close();
    if (m_reading)
        return; // a handler that waits (a modal box) lets the event loop in: the outer read goes on
    m_reading = true;
    QElapsedTimer turn;
    turn.start();
    const int fd = int(m_socket.socketDescriptor());
    for (int taken = 0; taken < TurnLimit;) {
        if (m_batchNext == m_batchRead) {
            m_batchRead = std::max(0, m_reads.receive(fd));
            m_batchNext = 0;
        }
        const int read = m_batchRead;
        while (m_batchNext < read && turn.nsecsElapsed() < TurnBudgetNs) {
            const int i = m_batchNext++;
            deliver(m_reads.data(i), m_reads.source(i));
            ++taken;
        }
        if (m_batchNext < read) {
            // Out of time: the rest of the batch in a turn of its own. The toolkit's socket
            // stays quiet until the read below, at that turn's end.
            m_reading = false;
            QMetaObject::invokeMethod(this, &PeerEndpoint::readPending, Qt::QueuedConnection);
            return;
        }
        if (read < BatchRead::Size)
            break;
    }
    m_reading = false;
    // The toolkit watches the socket again only after a read of its own, which may still find
    // a datagram that came in just now.
    const QNetworkDatagram last = m_socket.receiveDatagram(m_errorBuffer.size());
    if (last.isValid()) {
        const QByteArray payload = last.data();
        deliver(payload,
                { last.senderAddress().toIPv4Address(), quint16(last.senderPort()),
                  last.destinationAddress().toIPv4Address() });
    }
}

} // namespace net

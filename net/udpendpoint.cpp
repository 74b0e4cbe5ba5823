#include "udpendpoint.h"

#include "literals.h"
#include "localaddress.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QVariant>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace net {
namespace {

// An error number of our own, above the socket layer's (the client's host step has the next).
constexpr int ErrorBadPort = 1001;

constexpr std::size_t GatherLimit = 1024;

QString bindFailureText(const QUdpSocket &socket, int port)
{
    if (socket.error() == QAbstractSocket::SocketAccessError && port < 1024) {
        return QStringLiteral(
                   "Permission to bind UDP port %1 was denied. Ports below 1024 are privileged on "
                   "this system: grant the program the capability once with "
                   "\"sudo setcap cap_net_bind_service=+ep\" followed by the program's path, or "
                   "lower the sysctl net.ipv4.ip_unprivileged_port_start to %1.")
            .arg(port);
    }
    if (socket.error() == QAbstractSocket::AddressInUseError)
        return QStringLiteral("UDP port %1 is already in use by another program.").arg(port);
    return socket.errorString();
}

// The real system calls behind a burst of gathered sends.
class SocketCalls final : public BatchSendCalls
{
public:
    SocketCalls(int fd, mmsghdr *messages)
        : m_fd(fd)
        , m_messages(messages)
    { }
    int send(std::size_t first, std::size_t count) override
    {
        const int sent = ::sendmmsg(m_fd, m_messages + first, unsigned(count), MSG_DONTWAIT);
        return sent >= 0 ? sent : -errno;
    }
    void waitWritable(int ms) override
    {
        pollfd p { m_fd, POLLOUT, 0 };
        ::poll(&p, 1, ms);
    }
    void pause(int ms) override { ::poll(nullptr, 0, ms); }
    std::int64_t nowMs() override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

private:
    int m_fd;
    mmsghdr *m_messages;
};

// The local address a datagram reached, from its IP_PKTINFO; 0 when it is not there.
quint32 pktinfoAddress(msghdr &msg)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return ntohl(info.ipi_spec_dst.s_addr);
        }
    }
    return 0;
}

} // namespace

UdpEndpoint::UdpEndpoint(int localPort, Unreachable unreachable, QObject *parent)
    : QObject(parent)
    , m_unreachable(unreachable)
    , m_localPort(localPort)
    , m_buffer(protocol::MaxDatagramSize + 1, Qt::Uninitialized)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpEndpoint::readPending);
    // Datagrams on a local network go straight to their peer. Without this, the toolkit asks the
    // desktop's proxy settings at the bind, on a thread it starts for that.
    m_socket.setProxy(QNetworkProxy::NoProxy);
}

bool UdpEndpoint::fail(int number, const QString &description)
{
    m_error = { number, description };
    return false;
}

// A port to bind may be 0: the system picks one.
bool UdpEndpoint::checkPort(int port)
{
    if (port < 0 || port > 65535)
        return fail(ErrorBadPort, QStringLiteral("%1 is not a valid UDP port.").arg(port));
    return true;
}

bool UdpEndpoint::setLocalPort(int port)
{
    m_localPort = port;
    return checkPort(port);
}

QString UdpEndpoint::LocalIP()
{
    return localAddress();
}

bool UdpEndpoint::isBound() const
{
    return m_socket.state() == QAbstractSocket::BoundState;
}

bool UdpEndpoint::Bind()
{
    if (!checkPort(m_localPort))
        return false;
    // DontShareAddress: a second program on the same port must be refused, not let in beside us.
    if (!m_socket.bind(QHostAddress::AnyIPv4, quint16(m_localPort),
                       QAbstractSocket::DontShareAddress)) {
        return fail(int(m_socket.error()), bindFailureText(m_socket, m_localPort));
    }
    if (m_localPort == 0)
        m_localPort = m_socket.localPort();
    raiseBuffers();
    // Each arrival comes with the local address it reached, for the answers to leave from.
    const int on = 1;
    ::setsockopt(int(m_socket.socketDescriptor()), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
#ifdef IP_RECVERR
    if (m_unreachable == Unreachable::Report) {
        // Port-unreachable reports on this unconnected socket; drainErrors() collects them.
        const int on = 1;
        ::setsockopt(int(m_socket.socketDescriptor()), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
#endif
    return true;
}

void UdpEndpoint::raiseBuffers()
{
    // The default buffers hold a few hundred datagrams; ask for far more and keep what the
    // system grants an ordinary user (it caps the request at its limit). A burst to fifteen
    // users must not outrun a network card that drains at the wire's pace.
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32 * 1024 * 1024);
    m_socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 32 * 1024 * 1024);
}

bool UdpEndpoint::send(const protocol::Destination &to, const QByteArray &data)
{
    m_gathered.push_back({ to, data });
    if (m_burstDepth > 0 || (m_gatherSends && m_inArrivals)) {
        if (m_gathered.size() >= GatherLimit)
            flushSends();
        return true;
    }
    const SendCounts before = m_sendCounts;
    flushSends();
    if (m_sendCounts.sent == before.sent)
        return fail(m_lastSendError, QString::fromLocal8Bit(std::strerror(m_lastSendError)));
    return true;
}

bool UdpEndpoint::drainErrors()
{
    bool refused = false;
#ifdef IP_RECVERR
    const int fd = int(m_socket.socketDescriptor());
    char control[512];
    for (int i = 0; i < 1024; ++i) {
        iovec iov { m_buffer.data(), std::size_t(m_buffer.size()) };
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

void UdpEndpoint::flushSends()
{
    const std::size_t count = m_gathered.size();
    if (count == 0)
        return;
    if (!isBound()) {
        flushUnbound();
        return;
    }
    std::vector<mmsghdr> &messages = m_batch.messages;
    std::vector<iovec> &payloads = m_batch.payloads;
    std::vector<sockaddr_in> &destinations = m_batch.destinations;
    std::vector<Control> &controls = m_batch.controls;
    messages.resize(count);
    payloads.resize(count);
    destinations.resize(count);
    controls.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        Gathered &g = m_gathered[i];
        destinations[i] = {};
        destinations[i].sin_family = AF_INET;
        destinations[i].sin_addr.s_addr = htonl(g.to.address);
        destinations[i].sin_port = htons(g.to.port);
        payloads[i] = { g.data.data(), std::size_t(g.data.size()) };
        messages[i] = {};
        msghdr &header = messages[i].msg_hdr;
        header.msg_name = &destinations[i];
        header.msg_namelen = sizeof destinations[i];
        header.msg_iov = &payloads[i];
        header.msg_iovlen = 1;
        if (g.to.from != 0) {
            header.msg_control = controls[i].bytes;
            header.msg_controllen = sizeof controls[i].bytes;
            cmsghdr *c = CMSG_FIRSTHDR(&header);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info {};
            info.ipi_spec_dst.s_addr = htonl(g.to.from);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
    }
    SocketCalls calls(int(m_socket.socketDescriptor()), messages.data());
    const BatchSendResult result = sendBatch(calls, count);
    m_sendCounts.sent += result.sent;
    m_sendCounts.failed += result.failed;
    m_sendCounts.dropped += result.dropped;
    if (result.sent < count)
        m_lastSendError = result.lastError;
    m_gathered.clear();
}

void UdpEndpoint::flushUnbound()
{
    // Before a bind, the toolkit's socket binds itself to a port of the system's choosing.
    for (const Gathered &g : m_gathered) {
        const qint64 sent = m_socket.writeDatagram(g.data.data(), g.data.size(),
                                                   QHostAddress(g.to.address), g.to.port);
        if (sent == g.data.size()) {
            ++m_sendCounts.sent;
        } else {
            ++m_sendCounts.failed;
            m_lastSendError = EIO;
        }
    }
    m_gathered.clear();
}

void UdpEndpoint::deliver(const char *bytes, qint64 size, const protocol::Destination &source)
{
    m_data = QByteArray(bytes, qsizetype(size));
    m_source = source;
    emit DataArrival(size);
}

void UdpEndpoint::readPending()
{
    // Bounded, so that a flood still lets the event loop breathe; what is left is readable at
    // once.
    readWaiting(Rearm::Toolkit, 32 * ReadBatch);
}

bool UdpEndpoint::takeArrivals()
{
    return isBound() && readWaiting(Rearm::None, ReadBatch) == ReadBatch;
}

int UdpEndpoint::readWaiting(Rearm rearm, int limit)
{
    // A refusal was reported before the datagrams now waiting were read: it is raised first, so
    // that a datagram from the peer after it counts as the newer news.
    if (m_unreachable == Unreachable::Report && drainErrors())
        emit Close();
    m_inArrivals = true;
    int taken = 0;
    while (taken < limit) {
        const int read = readBatch();
        taken += read;
        if (read < ReadBatch)
            break;
    }
    if (rearm == Rearm::Toolkit) {
        // The toolkit watches the socket again only after a read of its own, which may still
        // find a datagram that came in just now.
        const QNetworkDatagram last = m_socket.receiveDatagram(m_buffer.size());
        if (last.isValid()) {
            const QByteArray payload = last.data();
            deliver(payload.constData(), payload.size(),
                    { last.senderAddress().toIPv4Address(), quint16(last.senderPort()),
                      last.destinationAddress().toIPv4Address() });
        }
    }
    m_inArrivals = false;
    flushSends();
    return taken;
}

int UdpEndpoint::readBatch()
{
    Reads &r = m_reads;
    const std::size_t bufferSize = std::size_t(m_buffer.size());
    if (r.messages.empty()) {
        // Untouched pages cost no memory: a batch of short lines uses the start of each buffer.
        r.buffers = QByteArray(qsizetype(bufferSize * ReadBatch), Qt::Uninitialized);
        r.messages.resize(ReadBatch);
        r.payloads.resize(ReadBatch);
        r.sources.resize(ReadBatch);
        r.controls.resize(ReadBatch);
        for (std::size_t i = 0; i < std::size_t(ReadBatch); ++i) {
            r.payloads[i] = { r.buffers.data() + i * bufferSize, bufferSize };
            msghdr &header = r.messages[i].msg_hdr;
            header = {};
            header.msg_name = &r.sources[i];
            header.msg_iov = &r.payloads[i];
            header.msg_iovlen = 1;
            header.msg_control = r.controls[i].bytes;
        }
    }
    // The lengths the system wrote back into the headers of the last read.
    for (std::size_t i = 0; i < std::size_t(ReadBatch); ++i) {
        r.messages[i].msg_hdr.msg_namelen = sizeof r.sources[i];
        r.messages[i].msg_hdr.msg_controllen = sizeof r.controls[i].bytes;
    }
    const int fd = int(m_socket.socketDescriptor());
    int count = -1;
    // A refusal reported for an earlier send fails the read once; the datagrams are still there.
    for (int attempt = 0; attempt < 4 && count < 0; ++attempt) {
        count = ::recvmmsg(fd, r.messages.data(), ReadBatch, MSG_DONTWAIT, nullptr);
        if (count < 0 && errno != EINTR && errno != ECONNREFUSED)
            return 0;
    }
    if (count < 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        const sockaddr_in &from = r.sources[std::size_t(i)];
        deliver(r.buffers.constData() + std::size_t(i) * bufferSize,
                qint64(r.messages[std::size_t(i)].msg_len),
                { ntohl(from.sin_addr.s_addr), ntohs(from.sin_port),
                  pktinfoAddress(r.messages[std::size_t(i)].msg_hdr) });
    }
    return count;
}

} // namespace net

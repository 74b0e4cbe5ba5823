/*
 * Wraps one IPv4 UDP socket behind a settable local port and a current destination. Bind() opens
 * the socket; SendData() sends to whatever host and port were set last. Arrivals are read in
 * rounds by readPending(), which stores each datagram and its sender in members and then emits
 * DataArrival with the size alone, so a slot must take them before the next one overwrites them.
 * Sends made during a round can be gathered and go out together at its end through flushSends().
 */
#include "udpendpoint.h"

#include "literals.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QVariant>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace protocol {
namespace {

// Error numbers of our own, above the socket layer's.
constexpr int ErrorBadPort = 1001;
constexpr int ErrorBadHost = 1002;
constexpr int ErrorNoDestination = 1003;

constexpr int ReadLimit = 2048;
// Linux takes at most 1024 messages in one sendmmsg() call, so a full queue still fits one call.
constexpr std::size_t GatherLimit = 1024;

QString bindFailureText(const QUdpSocket &socket, int port)
{
    // Access denied is explained as a privilege matter only below 1024; for higher ports the
    // socket's own text is more fitting.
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

} // namespace

// The buffer is one byte larger than the largest payload and is reused for each read, so its
// contents need no initial value.
UdpEndpoint::UdpEndpoint(int localPort, Unreachable unreachable, QObject *parent)
    : QObject(parent)
    , m_unreachable(unreachable)
    , m_localPort(localPort)
    , m_buffer(MaxDatagramSize + 1, Qt::Uninitialized)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpEndpoint::readPending);
}

// Returns false so that a caller can record the error and fail in one return statement.
bool UdpEndpoint::fail(int number, const QString &description)
{
    m_error = { number, description };
    return false;
}

// The value is stored even when it is refused, which is why Bind() checks it again. Port 0 is
// accepted and lets the system choose.
bool UdpEndpoint::setLocalPort(int port)
{
    m_localPort = port;
    if (port < 0 || port > 65535)
        return fail(ErrorBadPort, QStringLiteral("%1 is not a valid UDP port.").arg(port));
    return true;
}

// Tries the cache, then a literal address, then a name lookup. The lookup blocks the calling
// thread until it is answered. Setting the same host again costs nothing once it has an address;
// after a failure it is tried afresh.
bool UdpEndpoint::setRemoteHost(const QString &host)
{
    if (host == m_remoteHost && m_remoteAddress)
        return true;
    // The old address is dropped before anything can fail, so that after a failure SendData()
    // reports a missing destination instead of sending to the previous host.
    m_remoteHost = host;
    m_remoteAddress.reset();
    m_remoteAddressText.clear();

    // Literal addresses alone are cached. A name is looked up again when the host changes away and
    // back, so a new address for it can be picked up.
    auto cached = m_parsedHosts.constFind(host);
    if (cached != m_parsedHosts.constEnd()) {
        setRemoteAddress(cached->address, cached->text);
        return true;
    }
    QHostAddress address;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol) {
        // Emptying the whole cache is a simple bound: it holds at most 257 entries.
        if (m_parsedHosts.size() > 256)
            m_parsedHosts.clear();
        const Resolved resolved { address, address.toString() };
        m_parsedHosts.insert(host, resolved);
        setRemoteAddress(resolved.address, resolved.text);
        return true;
    }
    // A non-null address here parsed but is not IPv4, such as "::1"; neither that nor a blank host
    // is worth a lookup.
    if (!address.isNull() || host.trimmed().isEmpty())
        return fail(ErrorBadHost, QStringLiteral("\"%1\" is not an IPv4 host.").arg(host));
    // A name: look it up now, once, and keep its first IPv4 address.
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &candidate : info.addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            setRemoteAddress(candidate, candidate.toString());
            return true;
        }
    }
    return fail(ErrorBadHost, QStringLiteral("The host \"%1\" was not found.").arg(host));
}

void UdpEndpoint::setRemoteAddress(const QHostAddress &address, const QString &text)
{
    m_remoteAddress = address;
    m_remoteAddressText = text;
}

// Unlike the local port, 0 is refused, since a datagram needs a real port to go to. As there, the
// value is stored first, and SendData() checks it again.
bool UdpEndpoint::setRemotePort(int port)
{
    m_remotePort = port;
    if (port < 1 || port > 65535)
        return fail(ErrorBadPort, QStringLiteral("%1 is not a valid UDP port.").arg(port));
    return true;
}

// Gives the first IPv4 address of an interface that is up and not loopback, in the system's order,
// so with several networks it is just one of them. Without any it gives 127.0.0.1.
QString UdpEndpoint::LocalIP()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
        }
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

bool UdpEndpoint::isBound() const
{
    return m_socket.state() == QAbstractSocket::BoundState;
}

bool UdpEndpoint::Bind()
{
    if (m_localPort < 0 || m_localPort > 65535)
        return fail(ErrorBadPort, QStringLiteral("%1 is not a valid UDP port.").arg(m_localPort));
    // DontShareAddress: a second program on the same port must be refused, not let in beside us.
    if (!m_socket.bind(QHostAddress::AnyIPv4, quint16(m_localPort),
                       QAbstractSocket::DontShareAddress)) {
        return fail(int(m_socket.error()), bindFailureText(m_socket, m_localPort));
    }
    // The system chose the port; from here on m_localPort tells the real one.
    if (m_localPort == 0)
        m_localPort = m_socket.localPort();
    raiseReceiveBuffer();
#ifdef IP_RECVERR
    if (m_unreachable == Unreachable::Report) {
        // Port-unreachable reports on this unconnected socket; drainErrors() collects them.
        const int on = 1;
        ::setsockopt(int(m_socket.socketDescriptor()), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
#endif
    return true;
}

void UdpEndpoint::raiseReceiveBuffer()
{
    // The default buffer holds a few hundred datagrams; ask for far more and keep what the
    // system grants an ordinary user (it caps the request at its limit).
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32 * 1024 * 1024);
}

// Sends to the current destination, either at once or, during a read round with gathering on, by
// queueing. For a queued datagram true means only that it was accepted: if it fails later, it is
// dropped without an error.
bool UdpEndpoint::SendData(const QByteArray &data)
{
    if (!m_remoteAddress)
        return fail(ErrorNoDestination, QStringLiteral("No destination host is set."));
    if (m_remotePort < 1 || m_remotePort > 65535)
        return fail(ErrorBadPort, QStringLiteral("%1 is not a valid UDP port.").arg(m_remotePort));
    if (m_gatherSends && m_inArrivals) {
        // Address and port are stored with the data, so a slot may change the destination between
        // sends without affecting those already queued.
        m_gathered.push_back({ m_remoteAddress->toIPv4Address(), quint16(m_remotePort), data });
        if (m_gathered.size() >= GatherLimit)
            flushSends();
        return true;
    }
    qint64 sent
        = m_socket.writeDatagram(data.data(), data.size(), *m_remoteAddress, quint16(m_remotePort));
    if (sent != data.size() && m_unreachable == Unreachable::Report) {
        // A pending unreachable report fails the next send without sending it; that report
        // is now taken, so the send is made again.
        sent = m_socket.writeDatagram(data.data(), data.size(), *m_remoteAddress,
                                      quint16(m_remotePort));
    }
    if (sent != data.size())
        return fail(int(m_socket.error()), m_socket.errorString());
    return true;
}

// Empties the socket's error queue and tells whether any report was a refused connection. The
// reports' payloads land in m_buffer, so this must run before a datagram is read into it, not
// between a read and its use.
bool UdpEndpoint::drainErrors()
{
    bool refused = false;
#ifdef IP_RECVERR
    const int fd = int(m_socket.socketDescriptor());
    char control[512];
    // Bounded, so that a steady stream of reports cannot hold the caller here.
    for (int i = 0; i < 1024; ++i) {
        // Set up anew on each pass, because recvmsg() overwrites the lengths in msg with what it
        // delivered.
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

// Hands the queued datagrams to the system in as few calls as it allows, in the order they were
// queued. The arrays in m_batch are kept between calls, so their memory is reused.
void UdpEndpoint::flushSends()
{
    const std::size_t count = m_gathered.size();
    if (count == 0)
        return;
    std::vector<mmsghdr> &messages = m_batch.messages;
    std::vector<iovec> &payloads = m_batch.payloads;
    std::vector<sockaddr_in> &destinations = m_batch.destinations;
    // All three are sized before any address is taken: the messages point into the other two, and
    // a later resize could move them.
    messages.resize(count);
    payloads.resize(count);
    destinations.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        Gathered &g = m_gathered[i];
        destinations[i] = {};
        destinations[i].sin_family = AF_INET;
        // The queue holds host byte order, the socket address needs network order.
        destinations[i].sin_addr.s_addr = htonl(g.ip);
        destinations[i].sin_port = htons(g.port);
        payloads[i] = { g.data.data(), std::size_t(g.data.size()) };
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &destinations[i];
        messages[i].msg_hdr.msg_namelen = sizeof destinations[i];
        messages[i].msg_hdr.msg_iov = &payloads[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int fd = int(m_socket.socketDescriptor());
    std::size_t done = 0;
    while (done < count) {
        // The call returns how many went out, and -1 only when the first one fails. With five
        // queued and the third failing, it returns 2, then -1, which skips the third, then 2 for
        // the rest.
        const int sent = ::sendmmsg(fd, messages.data() + done, unsigned(count - done), 0);
        if (sent > 0)
            done += std::size_t(sent);
        else if (errno != EINTR)
            ++done; // that one failed: like any failed send, it is dropped and the rest go on
    }
    // Not before this point: the payloads point into the queued data.
    m_gathered.clear();
}

// Reads waiting datagrams now, without going back to the event loop. Inside a round it does
// nothing, since a nested read would replace the data and sender that a DataArrival slot is still
// using.
void UdpEndpoint::takeArrivals()
{
    if (!m_inArrivals && isBound() && m_socket.hasPendingDatagrams())
        readPending();
}

void UdpEndpoint::readPending()
{
    const bool refused = m_unreachable == Unreachable::Report && drainErrors();
    m_inArrivals = true;
    // Bounded, so that a flood still lets the window breathe; what is left raises the next
    // readiness at once. A read that finds nothing is what re-arms the socket's notifier.
    for (int i = 0; i < ReadLimit; ++i) {
        QHostAddress source;
        quint16 port = 0;
        const qint64 size = m_socket.readDatagram(m_buffer.data(), m_buffer.size(), &source, &port);
        // An empty datagram has size 0 and is delivered like any other; only a negative size ends
        // the round.
        if (size < 0)
            break;
        m_data = QByteArray(m_buffer.constData(), qsizetype(size));
        const quint32 ip = source.toIPv4Address();
        // The sender's text is rebuilt only when the address changes, which spares the work in a
        // run from one sender. The isEmpty() test covers the first datagram, whose address might
        // equal the field's starting value.
        if (ip != m_sourceIpValue || m_sourceIp.isEmpty()) {
            m_sourceIpValue = ip;
            m_sourceIp = QHostAddress(ip).toString();
        }
        m_sourcePort = port;
        emit DataArrival(size);
    }
    // Cleared before Close() is emitted, so that a send made from its slot goes out directly and
    // is not left in the queue.
    m_inArrivals = false;
    flushSends();
    // Comes last, after the arrivals are delivered and the gathered replies sent, and once a round
    // however many reports there were.
    if (refused)
        emit Close();
}

} // namespace protocol

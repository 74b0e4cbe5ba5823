#include "udpbind.h"

#include <QNetworkProxy>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/socket.h>

namespace net {
namespace {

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

} // namespace

bool checkPort(int port, protocol::EndpointError &error)
{
    if (port >= 0 && port <= 65535)
        return true;
    error = { protocol::EndpointError::BadPort,
              QStringLiteral("%1 is not a valid UDP port.").arg(port) };
    return false;
}

bool bindUdp(QUdpSocket &socket, int &port, protocol::EndpointError &error)
{
    if (!checkPort(port, error))
        return false;
    // Datagrams on a local network go straight to their peer. Without this, the toolkit asks the
    // desktop's proxy settings at the bind, on a thread it starts for that.
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!socket.bind(QHostAddress::AnyIPv4, quint16(port), QAbstractSocket::DontShareAddress)) {
        error = { int(socket.error()), bindFailureText(socket, port) };
        return false;
    }
    if (port == 0)
        port = socket.localPort();
    prepareBoundUdp(socket);
    return true;
}

void prepareBoundUdp(QUdpSocket &socket)
{
    // The default buffers hold a few hundred datagrams; ask for far more and keep what the
    // system grants an ordinary user (it caps the request at its limit). A burst to fifteen
    // users must not outrun a network card that drains at the wire's pace.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32 * 1024 * 1024);
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 32 * 1024 * 1024);
    // Each arrival comes with the local address it reached, for the answers to leave from.
    const int on = 1;
    ::setsockopt(int(socket.socketDescriptor()), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

} // namespace net

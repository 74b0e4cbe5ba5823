#include "udptakeover.h"

#include "udpbind.h"

#include <QNetworkProxy>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {
namespace {

bool isBoundIPv4Datagram(int descriptor, int &port)
{
    int type = 0;
    int domain = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM)
        return false;
    length = sizeof domain;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_INET)
        return false;
    sockaddr_in local {};
    length = sizeof local;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &length) != 0
        || local.sin_port == 0)
        return false;
    port = ntohs(local.sin_port);
    return true;
}

} // namespace

bool takeOverUdp(QUdpSocket &socket, int descriptor, int &port, protocol::EndpointError &error)
{
    int bound = 0;
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!isBoundIPv4Datagram(descriptor, bound)
        || !socket.setSocketDescriptor(descriptor, QAbstractSocket::BoundState)) {
        error
            = { protocol::EndpointError::NotTheSocket,
                QStringLiteral("The socket handed down by the last run is no bound UDP socket.") };
        return false;
    }
    port = bound;
    prepareBoundUdp(socket);
    return true;
}

} // namespace net

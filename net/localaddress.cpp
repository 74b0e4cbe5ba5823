/*
 * Finds the IPv4 address to show for this machine, and the local address the system would use
 * towards a given destination. localAddress asks the routing table first and lists the interfaces
 * only when that yields nothing usable; chooseLocalAddress makes the decision from its arguments
 * alone. Numeric addresses stay in host byte order outside the socket calls, and 0 stands for no
 * route.
 */
#include "localaddress.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {
namespace {

bool isLoopback(quint32 address)
{
    return (address >> 24) == 127;
}

} // namespace

quint32 routeSource(quint32 destination)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Connecting a UDP socket only looks up the route; nothing is sent.
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(9);
    remote.sin_addr.s_addr = htonl(destination);
    quint32 source = 0;
    // Once connected, the socket's own name holds the source address the system chose. If either
    // call fails, source stays 0 and the descriptor is still closed below.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) == 0) {
        sockaddr_in local {};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
            source = ntohl(local.sin_addr.s_addr);
    }
    ::close(fd);
    return source;
}

namespace {

// The source address of the system's default route; 0 when there is none. Any address outside
// the local networks takes the default route: this one is reserved for documentation.
quint32 defaultRouteSource()
{
    return routeSource(0xC0000201); // 192.0.2.1
}

QList<InterfaceAddresses> systemInterfaces()
{
    QList<InterfaceAddresses> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        InterfaceAddresses entry;
        entry.up = iface.flags().testFlag(QNetworkInterface::IsUp);
        entry.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &address : iface.addressEntries()) {
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol)
                entry.ipv4.append(address.ip().toIPv4Address());
        }
        // An interface without IPv4 is added too, with an empty list that chooseLocalAddress
        // passes over.
        result.append(entry);
    }
    return result;
}

} // namespace

QString chooseLocalAddress(quint32 routeSource, const QList<InterfaceAddresses> &interfaces)
{
    // Here routeSource is the parameter, which hides the function of the same name.
    if (routeSource != 0 && !isLoopback(routeSource))
        return QHostAddress(routeSource).toString();
    for (const InterfaceAddresses &iface : interfaces) {
        if (!iface.up || iface.loopback)
            continue;
        for (const quint32 address : iface.ipv4) {
            if (!isLoopback(address))
                return QHostAddress(address).toString();
        }
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

QString localAddress()
{
    const quint32 route = defaultRouteSource();
    // This is the same test chooseLocalAddress makes first, so the empty list passed here is never
    // looked at and the interfaces need not be read.
    if (route != 0 && !isLoopback(route))
        return chooseLocalAddress(route, {});
    return chooseLocalAddress(route, systemInterfaces());
}

} // namespace net

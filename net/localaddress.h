#pragma once

#include <QList>
#include <QString>

namespace net {

// One network interface as the address choice sees it.
struct InterfaceAddresses
{
    bool up = false;
    bool loopback = false;
    QList<quint32> ipv4; // host byte order
};

// The address to show as this machine's: the source the system picks for its default route
// (what the LAN knows the machine by, even beside container bridges or VPNs); without a route,
// the first IPv4 address of an interface that is up and not loopback; failing that, 127.0.0.1.
// routeSource is 0 when there is no route.
QString chooseLocalAddress(quint32 routeSource, const QList<InterfaceAddresses> &interfaces);

// The local address the system sends from to that destination (host byte order), found without
// sending anything; 0 when it has no route there.
quint32 routeSource(quint32 destination);

// chooseLocalAddress over this machine's routes and interfaces (tens of microseconds: read it
// where it is shown).
QString localAddress();

} // namespace net

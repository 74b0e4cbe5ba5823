#pragma once

#include <QString>

namespace discovery {

// The DNS-SD service type both servers publish and the client browses for.
inline constexpr char ServiceType[] = "_relayhall._udp";

// "Relayhall on " + the host name: the name a server is published under, cut to the 63 bytes of
// UTF-8 that a DNS-SD name may have, at a character's edge.
QString serviceName(const QString &hostName);
// The same for this machine.
QString machineServiceName();

} // namespace discovery

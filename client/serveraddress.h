#pragma once

#include "endpointerror.h"

#include <QString>

#include <optional>

namespace wisplet {

// What the join's host step found: the server's IPv4 address (host byte order), or the failure
// the join reports for it.
struct ServerAddress
{
    std::optional<quint32> address;
    protocol::EndpointError error;
};

// The host step for a host text as the join uses it (serverHostFor): a dotted address, and a
// text that names no host at all (blanks, an IPv6 address), are answered at once; none for a
// host name, which must be looked up first.
std::optional<ServerAddress> addressWithoutLookup(const QString &host);
// The host step for a name once it has been looked up: its first IPv4 address, if it had one.
ServerAddress addressOfName(const QString &name, std::optional<quint32> found);

} // namespace wisplet

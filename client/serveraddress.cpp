#include "serveraddress.h"

#include "destination.h"

namespace wisplet {

std::optional<ServerAddress> addressWithoutLookup(const QString &host)
{
    if (const std::optional<quint32> dotted = protocol::parseIPv4(host))
        return ServerAddress { dotted, {} };
    if (host.trimmed().isEmpty() || host.contains(u':'))
        return ServerAddress { std::nullopt,
                               { protocol::EndpointError::BadHost,
                                 QStringLiteral("\"%1\" is not an IPv4 host.").arg(host) } };
    return std::nullopt;
}

ServerAddress addressOfName(const QString &name, std::optional<quint32> found)
{
    if (found)
        return { found, {} };
    return { std::nullopt,
             { protocol::EndpointError::BadHost,
               QStringLiteral("The host \"%1\" was not found.").arg(name) } };
}

} // namespace wisplet

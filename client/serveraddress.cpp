/*
 * Settles the host step in two stages: addressWithoutLookup answers what needs no resolver, and
 * addressOfName turns a resolver's answer into an address or an error.
 */
#include "serveraddress.h"

#include "destination.h"

namespace wisplet {

namespace {

// The join's own failures of the host step, beside the system's numbers.
constexpr int ErrorBadHost = 1002;

} // namespace

std::optional<ServerAddress> addressWithoutLookup(const QString &host)
{
    if (const std::optional<quint32> dotted = protocol::parseIPv4(host))
        return ServerAddress { dotted, {} };
    // Checked after the dotted form: "::1" fails here at once, while "myserver" falls through to
    // nullopt.
    if (host.trimmed().isEmpty() || host.contains(u':'))
        return ServerAddress {
            std::nullopt, { ErrorBadHost, QStringLiteral("\"%1\" is not an IPv4 host.").arg(host) }
        };
    return std::nullopt;
}

ServerAddress addressOfName(const QString &name, std::optional<quint32> found)
{
    if (found)
        return { found, {} };
    return { std::nullopt,
             { ErrorBadHost, QStringLiteral("The host \"%1\" was not found.").arg(name) } };
}

} // namespace wisplet

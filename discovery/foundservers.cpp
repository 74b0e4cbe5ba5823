/*
 * Keeps each service the daemon reported under its full key, with an address once one is resolved,
 * and derives the user's list from that map. Changes are judged by comparing the derived list
 * before and after, not the map, so a caller hears only of what the user would see.
 */
#include "foundservers.h"

#include "destination.h"
#include "strangername.h"

#include <algorithm>

namespace discovery {

void FoundServers::found(const ServiceKey &key)
{
    // A service reported twice keeps the address it already has.
    m_services.try_emplace(key);
}

namespace {

// The longest name shown whole: with the address after it, an entry stays readable.
constexpr qsizetype LongestShownName = 40;

} // namespace

QString FoundServer::text() const
{
    return text::isolatedName(name, LongestShownName) + QStringLiteral(" (") + address + u')';
}

bool FoundServers::resolved(const ServiceKey &key, const QString &address, quint16 port)
{
    const auto service = m_services.find(key);
    if (service == m_services.end()) // gone before its address came
        return false;
    const std::optional<quint32> value = protocol::parseIPv4(address);
    std::optional<Where> where;
    if (value)
        where = Where { protocol::dottedIPv4(*value), port };
    // Two empty values are equal as well, so an unusable address for a service not yet resolved
    // ends here. For one already resolved, it goes on and takes the service off the list.
    if (service->second == where)
        return false;
    const QList<FoundServer> before = list();
    service->second = where;
    return list() != before;
}

bool FoundServers::removed(const ServiceKey &key)
{
    const auto service = m_services.find(key);
    if (service == m_services.end())
        return false;
    const QList<FoundServer> before = list();
    m_services.erase(service);
    return list() != before;
}

bool FoundServers::clear()
{
    const bool listed = !list().isEmpty();
    m_services.clear();
    return listed;
}

QList<FoundServer> FoundServers::list() const
{
    QList<FoundServer> servers;
    for (const auto &[key, where] : m_services) {
        if (where)
            servers.append({ key.name, where->address, where->port });
    }
    std::sort(servers.begin(), servers.end(), [](const FoundServer &a, const FoundServer &b) {
        return std::tie(a.name, a.address, a.port) < std::tie(b.name, b.address, b.port);
    });
    // std::unique drops only neighbours that are equal, so it depends on the sort above.
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

} // namespace discovery

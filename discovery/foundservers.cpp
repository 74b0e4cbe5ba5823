#include "foundservers.h"

#include "destination.h"

#include <algorithm>

namespace discovery {

void FoundServers::found(const ServiceKey &key)
{
    m_services.try_emplace(key);
}

bool FoundServers::resolved(const ServiceKey &key, const QString &address)
{
    const auto service = m_services.find(key);
    if (service == m_services.end()) // gone before its address came
        return false;
    const std::optional<quint32> value = protocol::parseIPv4(address);
    std::optional<QString> dotted;
    if (value)
        dotted = protocol::dottedIPv4(*value);
    if (service->second == dotted)
        return false;
    const QList<FoundServer> before = list();
    service->second = dotted;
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
    for (const auto &[key, address] : m_services) {
        if (address)
            servers.append({ key.name, *address });
    }
    std::sort(servers.begin(), servers.end(), [](const FoundServer &a, const FoundServer &b) {
        return std::tie(a.name, a.address) < std::tie(b.name, b.address);
    });
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

} // namespace discovery

#pragma once

#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <tuple>

namespace discovery {

// One service as the daemon tells it: found on one network interface, in one address family.
struct ServiceKey
{
    int interface = 0;
    int protocol = 0;
    QString name;
    QString domain;
    friend auto operator<=>(const ServiceKey &a, const ServiceKey &b)
    {
        return std::tie(a.interface, a.protocol, a.name, a.domain)
            <=> std::tie(b.interface, b.protocol, b.name, b.domain);
    }
    friend bool operator==(const ServiceKey &, const ServiceKey &) = default;
};

// A server the user can choose: its service name, its IPv4 address and its port.
struct FoundServer
{
    QString name;
    QString address;
    quint16 port = 0;
    // "Relayhall on vm (192.168.1.20)": the name as a stranger on the network chose it, made
    // harmless (cut in its middle when long, no controls, its direction kept to itself), so
    // that the address after it reads as it is.
    QString text() const;
    friend bool operator==(const FoundServer &, const FoundServer &) = default;
};

// The servers found so far. A service is listed once its address is known, and leaves the list
// when the daemon says it went away. Each change returns whether the list changed.
class FoundServers
{
public:
    void found(const ServiceKey &key);
    // The address and port as the daemon resolved them; anything but a dotted IPv4 address is
    // not listed.
    bool resolved(const ServiceKey &key, const QString &address, quint16 port);
    bool removed(const ServiceKey &key);
    bool clear();

    // Sorted by name, then address and port, each once (a server heard on two interfaces at
    // the same address is listed once).
    QList<FoundServer> list() const;

private:
    struct Where
    {
        QString address;
        quint16 port = 0;
        friend bool operator==(const Where &, const Where &) = default;
    };
    std::map<ServiceKey, std::optional<Where>> m_services;
};

} // namespace discovery

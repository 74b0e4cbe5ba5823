#pragma once

#include "daemonlink.h"
#include "foundservers.h"

#include <QObject>

#include <map>

namespace discovery {

// Browses the network for servers through the Avahi daemon while it is started: each service
// found is resolved to its IPv4 address and listed, and leaves the list when it goes away.
// Without a bus or a daemon the list stays empty, and nothing it does waits for the daemon or
// the bus: started before the bus has answered, it browses once it does.
class ServiceBrowser final : public QObject
{
    Q_OBJECT
public:
    // The bus outlives the browser.
    explicit ServiceBrowser(bus::MessageBus &bus, QObject *parent = nullptr);
    ~ServiceBrowser() override;

    void start();
    // Ends browsing and empties the list.
    void stop();

    QList<FoundServer> servers() const { return m_found.list(); }

signals:
    void serversChanged();

private slots:
    void itemNew(const QDBusMessage &message);
    void itemRemove(const QDBusMessage &message);

private:
    void browse();
    void forget(bool daemonGone);
    void subscribe(bool on);
    // Keeps a signal that came while the browser's path is not known yet.
    bool keptForLater(const QDBusMessage &message);
    // The service a browser's signal names, if it comes from this browser.
    std::optional<ServiceKey> keyOf(const QDBusMessage &message) const;
    void resolve(const ServiceKey &key);
    void changed(bool listChanged);

    DaemonLink m_daemon;
    bool m_started = false;
    QString m_browserPath;
    // Signals that came before the answer that names their browser (the daemon may tell what
    // it has in its cache at once), taken in once the answer comes.
    QList<QDBusMessage> m_early;
    bool m_asking = false;
    quint64 m_round = 0;
    FoundServers m_found;
};

} // namespace discovery

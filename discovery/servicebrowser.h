#pragma once

#include "daemonlink.h"
#include "foundservers.h"

#include <QObject>

#include <map>
#include <optional>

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
    // A daemon older than 0.8: the browser starts as it is made, and its signals are kept
    // until the answer that names it.
    void browseStartedAtOnce();
    void forget(bool daemonGone);
    // To the signals of the browser at path; an empty path: of any browser of the daemon's.
    void subscribe(const QString &path);
    void unsubscribe();
    // Keeps a signal that came while the browser's path is not known yet.
    bool keptForLater(const QDBusMessage &message);
    // The service a browser's signal names, if it comes from this browser.
    std::optional<ServiceKey> keyOf(const QDBusMessage &message) const;
    void resolve(const ServiceKey &key);
    void changed(bool listChanged);

    DaemonLink m_daemon;
    bool m_started = false;
    QString m_browserPath;
    std::optional<QString> m_subscribed; // the path subscribed to, if any
    // Signals that came before the answer that names their browser (an older daemon may tell
    // what it has in its cache at once), taken in once the answer comes.
    QList<QDBusMessage> m_early;
    bool m_asking = false;
    quint64 m_round = 0;
    FoundServers m_found;
};

} // namespace discovery

#pragma once

#include "daemonlink.h"

#include <QObject>
#include <QString>

namespace discovery {

// Publishes one server on the network through the Avahi daemon while it is asked to: a service
// of the server's type on its UDP port. On a name conflict it takes the daemon's alternative
// name; when the daemon goes away and comes back, it publishes again. Without a bus or a daemon
// it does nothing, and nothing it does waits for the daemon or the bus: asked to publish before
// the bus has answered, it publishes once it does.
class ServiceAnnouncer final : public QObject
{
    Q_OBJECT
public:
    // The bus outlives the announcer.
    ServiceAnnouncer(bus::MessageBus &bus, const QString &name, QObject *parent = nullptr);
    ~ServiceAnnouncer() override;

    void publish(quint16 port);
    void withdraw();

    // The name the service is known by on the network, empty while it is not.
    QString publishedName() const { return m_publishedName; }

signals:
    void published(const QString &name);
    void withdrawn();
    // Asked to publish, it cannot: why ("no system bus", the daemon's refusal).
    void notAnnounced(const QString &why);

private slots:
    void serverStateChanged(int state, const QString &error);
    void groupStateChanged(const QDBusMessage &message);

private:
    void busSettled();
    void start();
    void createGroup();
    void addService();
    void takeAlternativeName();
    void dropGroup(bool daemonGone);
    void setPublished(const QString &name);
    void complain(const QString &why);

    DaemonLink m_daemon;
    QString m_name;
    quint16 m_port = 0; // 0: not asked to publish
    QString m_groupPath;
    // Each start and each drop opens a new round; a reply from an older round is stale.
    quint64 m_round = 0;
    bool m_creating = false;
    QString m_publishedName;
};

} // namespace discovery

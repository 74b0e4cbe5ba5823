#include "serviceannouncer.h"

#include "avahi.h"
#include "servicename.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

namespace discovery {

ServiceAnnouncer::ServiceAnnouncer(bus::MessageBus &bus, const QString &name, QObject *parent)
    : QObject(parent)
    , m_daemon(bus)
    , m_name(name)
{
    connect(&m_daemon, &DaemonLink::settled, this, &ServiceAnnouncer::busSettled);
    connect(&m_daemon, &DaemonLink::vanished, this, [this] { dropGroup(true); });
    connect(&m_daemon, &DaemonLink::appeared, this, &ServiceAnnouncer::start);
    if (m_daemon.isSettled())
        busSettled();
}

void ServiceAnnouncer::busSettled()
{
    if (!m_daemon.hasBus()) {
        if (m_port != 0)
            complain(QStringLiteral("no system bus"));
        return;
    }
    m_daemon.bus().connect(QLatin1String(avahi::Service), QLatin1String(avahi::ServerPath),
                           QLatin1String(avahi::ServerInterface), QStringLiteral("StateChanged"),
                           this, SLOT(serverStateChanged(int, QString)));
    start();
}

ServiceAnnouncer::~ServiceAnnouncer()
{
    // The service goes; whoever listened may be half gone by now.
    blockSignals(true);
    withdraw();
}

void ServiceAnnouncer::publish(quint16 port)
{
    if (m_daemon.isSettled() && !m_daemon.hasBus()) {
        complain(QStringLiteral("no system bus"));
        return;
    }
    // The old group must go first, since start() returns at once while one is held.
    dropGroup(false);
    m_port = port;
    start();
}

void ServiceAnnouncer::withdraw()
{
    // With the port at 0, a daemon that appears or starts running later finds nothing to announce.
    m_port = 0;
    dropGroup(false);
}

void ServiceAnnouncer::start()
{
    if (m_port == 0 || !m_daemon.hasBus() || !m_groupPath.isEmpty() || m_creating)
        return;
    // Services go up only while the daemon runs: while it registers its own host name, it
    // would lose them again.
    const quint64 round = m_round;
    m_daemon.callDaemon("GetState", {}, [this, round](const QDBusMessage &reply) {
        if (round != m_round || !isAnswer(reply))
            return; // no daemon yet: it is published once one appears
        if (reply.arguments().constFirst().toInt() == avahi::ServerRunning)
            createGroup();
    });
}

void ServiceAnnouncer::createGroup()
{
    // Checked again because start() can run twice before the first GetState is answered; the
    // second answer must not create a second group.
    if (m_port == 0 || !m_groupPath.isEmpty() || m_creating)
        return;
    m_creating = true;
    const quint64 round = m_round;
    m_daemon.callDaemon("EntryGroupNew", {}, [this, round](const QDBusMessage &reply) {
        // An older round's reply leaves the flag alone, as it may by now stand for a newer
        // request.
        if (round == m_round)
            m_creating = false;
        if (!isAnswer(reply)) {
            if (round == m_round)
                complain(QStringLiteral("no entry group (%1)").arg(reply.errorMessage()));
            return;
        }
        const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        if (round != m_round) { // withdrawn meanwhile
            // The daemon made this group for a round that has ended; its path is stored nowhere,
            // so this is the one chance to free it.
            m_daemon.call(path, avahi::EntryGroupInterface, "Free", {});
            return;
        }
        m_groupPath = path;
        // Subscribed before the service is added and committed, so that no state change of the
        // group is missed.
        m_daemon.bus().connect(
            QLatin1String(avahi::Service), m_groupPath, QLatin1String(avahi::EntryGroupInterface),
            QStringLiteral("StateChanged"), this, SLOT(groupStateChanged(QDBusMessage)));
        addService();
    });
}

void ServiceAnnouncer::addService()
{
    // D-Bus matches arguments by exact type, hence the unsigned flags and the 16-bit port. The
    // empty list of text records can be sent because DaemonLink registers its type.
    const QVariantList service {
        avahi::InterfaceAny,
        avahi::ProtocolAny,
        0u, // flags
        m_name,
        QLatin1String(ServiceType),
        QString(), // the daemon's own domain
        QString(), // and host
        QVariant::fromValue<quint16>(m_port),
        QVariant::fromValue(QList<QByteArray>()),
    };
    const quint64 round = m_round;
    m_daemon.call(
        m_groupPath, avahi::EntryGroupInterface, "AddService", service,
        [this, round](const QDBusMessage &reply) {
            if (round != m_round || reply.type() != QDBusMessage::ErrorMessage)
                return;
            if (reply.errorName() == QLatin1String(avahi::CollisionError))
                takeAlternativeName(); // another program here has the name
            else
                complain(QStringLiteral("the service was refused (%1)").arg(reply.errorMessage()));
        });
    // Sent without waiting for the answer to AddService: the bus keeps the order of messages from
    // one sender to one receiver.
    m_daemon.call(m_groupPath, avahi::EntryGroupInterface, "Commit", {});
}

// The name is taken, here or elsewhere on the network: the daemon's next choice ("name #2").
void ServiceAnnouncer::takeAlternativeName()
{
    setPublished(QString());
    const quint64 round = m_round;
    m_daemon.callDaemon("GetAlternativeServiceName", { m_name },
                        [this, round](const QDBusMessage &reply) {
                            if (round != m_round || !isAnswer(reply))
                                return;
                            // The new name stays for later rounds too, so a publish() after this
                            // starts from it and not from the first name.
                            m_name = reply.arguments().constFirst().toString();
                            // Empties the group but keeps it, so its path and the signal
                            // connection remain good for the next attempt.
                            m_daemon.call(m_groupPath, avahi::EntryGroupInterface, "Reset", {});
                            addService();
                        });
}

void ServiceAnnouncer::serverStateChanged(int state, const QString &)
{
    if (state == avahi::ServerRunning) {
        // Harmless when repeated: start() returns if a group is held or being created.
        start();
    } else if (state == avahi::ServerRegistering || state == avahi::ServerCollision) {
        // The daemon is choosing its host name again: the service goes up once it runs.
        dropGroup(false);
    }
}

void ServiceAnnouncer::groupStateChanged(const QDBusMessage &message)
{
    // A signal from a group dropped earlier can still arrive; its path no longer matches.
    if (message.path() != m_groupPath || message.arguments().size() < 2)
        return;
    const int state = message.arguments().at(0).toInt();
    if (state == avahi::GroupEstablished) {
        // The one place a name is told as published: an accepted AddService or Commit alone is not
        // enough.
        setPublished(m_name);
    } else if (state == avahi::GroupCollision) {
        takeAlternativeName();
    } else if (state == avahi::GroupFailure) {
        setPublished(QString());
        complain(message.arguments().at(1).toString());
    }
}

void ServiceAnnouncer::dropGroup(bool daemonGone)
{
    // Raised even when no group is held, so that a GetState or EntryGroupNew still unanswered
    // comes to nothing.
    ++m_round;
    // The outdated reply will not clear this flag, and left set it would block every later
    // start().
    m_creating = false;
    if (!m_groupPath.isEmpty()) {
        m_daemon.bus().disconnect(
            QLatin1String(avahi::Service), m_groupPath, QLatin1String(avahi::EntryGroupInterface),
            QStringLiteral("StateChanged"), this, SLOT(groupStateChanged(QDBusMessage)));
        // A daemon that left took its groups with it, so there is nothing to free.
        if (!daemonGone)
            m_daemon.call(m_groupPath, avahi::EntryGroupInterface, "Free", {});
        m_groupPath.clear();
    }
    setPublished(QString());
}

void ServiceAnnouncer::setPublished(const QString &name)
{
    // Lets dropGroup() be called at any time: withdrawn() is emitted only if a name had been
    // published.
    if (name == m_publishedName)
        return;
    m_publishedName = name;
    if (name.isEmpty())
        emit withdrawn();
    else
        emit published(name);
}

// Told once a cause: the server goes on without its announcement.
void ServiceAnnouncer::complain(const QString &why)
{
    emit notAnnounced(why);
}

} // namespace discovery

#include "daemonlink.h"

#include "avahi.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

namespace discovery {

bool isAnswer(const QDBusMessage &reply, qsizetype values)
{
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= values;
}

DaemonLink::DaemonLink(bus::MessageBus &bus, QObject *parent)
    : QObject(parent)
    , m_bus(QString())
{
    // The text records of a service are a list of byte strings ("aay").
    qDBusRegisterMetaType<QList<QByteArray>>();
    if (bus.isSettled())
        attach(bus.connection());
    connect(&bus, &bus::MessageBus::settled, this, [this, &bus] { attach(bus.connection()); });
}

void DaemonLink::attach(const QDBusConnection &bus)
{
    // A bus lost, or made again: whatever the daemon held for us went with the old one.
    if (m_bus.isConnected() || m_watcher)
        emit vanished();
    delete std::exchange(m_watcher, nullptr);
    m_bus = bus;
    m_settled = true;
    if (m_bus.isConnected()) {
        m_watcher = new QDBusServiceWatcher(QLatin1String(avahi::Service), m_bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                    if (!oldOwner.isEmpty())
                        emit vanished();
                    if (!newOwner.isEmpty())
                        emit appeared();
                });
    }
    emit settled();
}

void DaemonLink::call(const QString &path, const char *interface, const char *method,
                      const QVariantList &arguments, Reply reply)
{
    // Without a bus the reply function is dropped uncalled, not given an error.
    if (!m_bus.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QLatin1String(avahi::Service), path, QLatin1String(interface), QLatin1String(method));
    message.setArguments(arguments);
    // As a child of the link, the watcher dies with it, and a reply still under way is then never
    // handed over.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, reply = std::move(reply)] {
        if (reply)
            reply(watcher->reply());
        watcher->deleteLater();
    });
}

void DaemonLink::callDaemon(const char *method, const QVariantList &arguments, Reply reply)
{
    call(QLatin1String(avahi::ServerPath), avahi::ServerInterface, method, arguments,
         std::move(reply));
}

} // namespace discovery

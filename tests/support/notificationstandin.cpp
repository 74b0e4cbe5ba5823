/*
 * Plays the desktop notification service on a private bus connection of its own. Calls arrive in
 * handleMessage, which checks their types, records them and answers; choose and dismiss send
 * signals the other way. The constructor claims the service name and the destructor gives it up,
 * so the bus must outlive the object.
 */
#include "notificationstandin.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString ConnectionName = QStringLiteral("notification-stand-in");

} // namespace

NotificationStandIn::NotificationStandIn(PrivateBus &bus, bool silent)
    : m_bus(bus)
    , m_silent(silent)
{
    QDBusConnection connection = m_bus.connect(ConnectionName);
    // The object goes up before the name, so a client that sees the name appear finds the object
    // already there.
    connection.registerVirtualObject(Path, this);
    connection.registerService(Service);
}

NotificationStandIn::~NotificationStandIn()
{
    QDBusConnection connection(ConnectionName);
    connection.unregisterService(Service);
    connection.unregisterObject(Path);
    m_bus.close(ConnectionName);
}

void NotificationStandIn::choose(uint id)
{
    emitSignal("ActionInvoked", { id, QStringLiteral("default") });
}

void NotificationStandIn::dismiss(uint id)
{
    // The reason is written as 2u to keep both arguments unsigned on the wire.
    emitSignal("NotificationClosed", { id, 2u });
}

void NotificationStandIn::emitSignal(const char *name, const QVariantList &arguments)
{
    // Service serves twice: it is the bus name and also the interface of the signals.
    QDBusMessage signal = QDBusMessage::createSignal(Path, Service, QLatin1String(name));
    signal.setArguments(arguments);
    QDBusConnection(ConnectionName).send(signal);
}

void NotificationStandIn::settle(const QDBusConnection &from)
{
    QDBusConnection bus = from;
    // Asynchronous, because a blocking call from the thread that also runs this object would keep
    // handleMessage from ever answering.
    QDBusPendingCallWatcher answer(bus.asyncCall(QDBusMessage::createMethodCall(
        Service, Path, Service, QStringLiteral("GetServerInformation"))));
    QSignalSpy answered(&answer, &QDBusPendingCallWatcher::finished);
    if (!answered.wait())
        qWarning("the stand-in did not answer");
    QCoreApplication::processEvents(); // what came before the answer, handed over
}

QString NotificationStandIn::introspect(const QString &) const
{
    return QString();
}

bool NotificationStandIn::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.interface() != Service)
        return false;
    QDBusConnection connection(ConnectionName);
    if (message.member() == QLatin1String("GetServerInformation")) {
        // Answered in silent mode too, so settle() works there as well.
        connection.send(
            message.createReply({ QStringLiteral("stand-in"), QStringLiteral("relayhall"),
                                  QStringLiteral("1"), QStringLiteral("1.2") }));
        return true;
    }
    if (message.member() != QLatin1String("Notify"))
        return false;
    // The service's argument types: app_name, replaces_id, app_icon, summary, body, actions,
    // hints, expire_timeout.
    if (message.signature() != QLatin1String("susssasa{sv}i")) {
        // The signature is kept rather than the arguments, so a test can show which types were
        // sent.
        refused.append(message.signature());
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                     QStringLiteral("Invalid arguments")));
        return true;
    }
    const QVariantList a = message.arguments();
    Call call;
    call.appName = a.at(0).toString();
    call.replacesId = a.at(1).toUInt();
    call.icon = a.at(2).toString();
    call.summary = a.at(3).toString();
    call.body = a.at(4).toString();
    call.actions = a.at(5).toStringList();
    // A nested a{sv} usually arrives still marshalled and has to be streamed out; a ready map is
    // taken as it is.
    if (a.at(6).canConvert<QDBusArgument>())
        a.at(6).value<QDBusArgument>() >> call.hints;
    else
        call.hints = a.at(6).toMap();
    call.timeout = a.at(7).toInt();
    // A replacement keeps its id and uses up no new one: replacesId 0, 0, 1 gives the ids 1, 2, 1.
    // Counting from 1 keeps 0 free to mean "replaces nothing".
    call.id = call.replacesId != 0 ? call.replacesId : ++m_lastId;
    // Recorded before the reply, so the call is listed by the time the caller has its answer, and
    // in silent mode too.
    calls.append(call);
    if (!m_silent)
        connection.send(message.createReply(call.id));
    return true;
}

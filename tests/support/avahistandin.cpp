#include "avahistandin.h"

#include "avahi.h"
#include "privatebus.h"
#include "servicename.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QSignalSpy>

using namespace discovery;

namespace {

QString name(const char *text)
{
    return QLatin1String(text);
}

} // namespace

AvahiStandIn::AvahiStandIn(PrivateBus &bus)
    : m_bus(bus)
{
    // ResolveService's answer ends with a list of this type, so D-Bus must know how to marshal it
    // before the first reply.
    qDBusRegisterMetaType<QList<QByteArray>>();
}

AvahiStandIn::~AvahiStandIn()
{
    // The bus must outlive this object, because stop closes the connection through m_bus.
    stop();
}

void AvahiStandIn::start()
{
    if (isRunning())
        return;
    m_connectionName = QStringLiteral("avahi-stand-in-%1").arg(++m_starts);
    QDBusConnection bus = m_bus.connect(m_connectionName);
    // SubPath brings calls to groups and browsers made later to this one handler, without
    // registering each path. The objects go up before the service name, so a program that reacts
    // to the name finds them there.
    bus.registerVirtualObject(name(avahi::ServerPath), this, QDBusConnection::SubPath);
    bus.registerService(name(avahi::Service));
    // Starts with no names to watch; handleServer adds the caller's bus name when it creates a
    // group or a browser.
    m_owners = std::make_unique<QDBusServiceWatcher>(QString(), bus,
                                                     QDBusServiceWatcher::WatchForUnregistration);
    connect(m_owners.get(), &QDBusServiceWatcher::serviceUnregistered, this,
            &AvahiStandIn::forgetOwner);
}

void AvahiStandIn::forgetOwner(const QString &owner)
{
    // erase returns the following entry, so both branches advance without using an invalid
    // iterator.
    for (auto group = m_groups.begin(); group != m_groups.end();)
        group = group->owner == owner ? m_groups.erase(group) : std::next(group);
    for (auto browser = m_browsers.begin(); browser != m_browsers.end();)
        browser = browser->owner == owner ? m_browsers.erase(browser) : std::next(browser);
}

void AvahiStandIn::stop()
{
    if (!isRunning())
        return;
    // The watcher goes first, as it listens on the connection about to close. The name is cleared
    // only after that, because connection() and close need it.
    m_owners.reset();
    connection().unregisterService(name(avahi::Service));
    connection().unregisterObject(name(avahi::ServerPath), QDBusConnection::UnregisterTree);
    m_bus.close(m_connectionName);
    m_connectionName.clear();
    // Only what programs held is dropped. The network's services, the taken names and the server
    // state stay, so browsers made after a restart are told of the same services.
    m_groups.clear();
    m_browsers.clear();
}

QDBusConnection AvahiStandIn::connection() const
{
    return QDBusConnection(m_connectionName);
}

void AvahiStandIn::setServerState(int state)
{
    // Kept even while stopped, so that GetState gives it after the next start.
    m_serverState = state;
    if (!isRunning())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        name(avahi::ServerPath), name(avahi::ServerInterface), QStringLiteral("StateChanged"));
    signal << state << QString();
    connection().send(signal);
}

AvahiStandIn::Published AvahiStandIn::relayhall(const QString &serviceName, quint16 port)
{
    return { serviceName, name(ServiceType), port };
}

QList<AvahiStandIn::Published> AvahiStandIn::published() const
{
    // Groups come in the order of their path strings, not of their creation: EntryGroup10 is
    // listed before EntryGroup2.
    QList<Published> all;
    for (const Group &group : m_groups) {
        if (group.established)
            all += group.services;
    }
    return all;
}

void AvahiStandIn::appear(const QString &serviceName, const QString &address, int interface,
                          quint16 port)
{
    const Service service { serviceName, address, interface, port };
    // Duplicates are not merged: one name on interfaces 2 and 3 makes two entries, each with its
    // own ItemNew.
    m_network.append(service);
    for (auto browser = m_browsers.cbegin(); browser != m_browsers.cend(); ++browser)
        tellBrowser(browser.key(), browser.value(), "ItemNew", service);
}

void AvahiStandIn::vanish(const QString &serviceName, int interface)
{
    // Going backwards, a removal does not shift the entries still to be visited.
    for (qsizetype i = m_network.size() - 1; i >= 0; --i) {
        // A copy, because the entry has left the list by the time the browsers are told.
        const Service service = m_network.at(i);
        if (service.name != serviceName || service.interface != interface)
            continue;
        m_network.removeAt(i);
        for (auto browser = m_browsers.cbegin(); browser != m_browsers.cend(); ++browser)
            tellBrowser(browser.key(), browser.value(), "ItemRemove", service);
    }
}

void AvahiStandIn::tellBrowser(const QString &path, const Browser &browser, const char *signal,
                               const Service &service) const
{
    if (browser.type != name(ServiceType) || !browser.started)
        return;
    QDBusMessage message = QDBusMessage::createTargetedSignal(
        browser.owner, path, name(avahi::ServiceBrowserInterface), name(signal));
    message << service.interface << avahi::ProtocolIPv4 << service.name << browser.type
            << QStringLiteral("local") << 0u;
    connection().send(message);
}

void AvahiStandIn::settle(const QDBusConnection &from)
{
    // The bus keeps the order of messages from one connection, so the answer to this GetState
    // comes after those to earlier calls.
    for (int round = 0; round < 2; ++round) {
        QDBusConnection bus = from;
        QDBusPendingCallWatcher answer(bus.asyncCall(QDBusMessage::createMethodCall(
            name(avahi::Service), name(avahi::ServerPath), name(avahi::ServerInterface),
            QStringLiteral("GetState"))));
        QSignalSpy answered(&answer, &QDBusPendingCallWatcher::finished);
        if (!answered.wait())
            qWarning("the stand-in did not answer");
    }
}

QString AvahiStandIn::introspect(const QString &) const
{
    return {};
}

// The argument types of each call, as the daemon's interface descriptions give them.
bool AvahiStandIn::hasTheDaemonsSignature(const QDBusMessage &message)
{
    static const QMap<QString, QString> signatures {
        { QStringLiteral("GetState"), QString() },
        { QStringLiteral("EntryGroupNew"), QString() },
        { QStringLiteral("GetAlternativeServiceName"), QStringLiteral("s") },
        { QStringLiteral("ServiceBrowserNew"), QStringLiteral("iissu") },
        { QStringLiteral("ServiceBrowserPrepare"), QStringLiteral("iissu") },
        { QStringLiteral("Start"), QString() },
        { QStringLiteral("ResolveService"), QStringLiteral("iisssiu") },
        { QStringLiteral("AddService"), QStringLiteral("iiussssqaay") },
        { QStringLiteral("Commit"), QString() },
        { QStringLiteral("Reset"), QString() },
        { QStringLiteral("Free"), QString() },
    };
    const auto expected = signatures.constFind(message.member());
    if (expected == signatures.cend() || *expected == message.signature())
        return true;
    m_refused.append(message.member() + u'(' + message.signature() + u')');
    connection().send(message.createErrorReply(
        QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
        QStringLiteral("Invalid arguments: %1 takes (%2)").arg(message.member(), *expected)));
    return false;
}

bool AvahiStandIn::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    m_calls.append(message.member());
    if (message.interface() == name(avahi::Server2Interface) && !m_prepares) {
        connection().send(message.createErrorReply(name(avahi::UnknownMethodError),
                                                   QStringLiteral("No such method")));
        return true; // a daemon older than 0.8
    }
    if (!hasTheDaemonsSignature(message))
        return true; // refused, as the daemon would
    if (message.interface() == name(avahi::ServerInterface)
        || message.interface() == name(avahi::Server2Interface))
        return handleServer(message);
    if (message.interface() == name(avahi::EntryGroupInterface))
        return handleGroup(message);
    if (message.interface() == name(avahi::ServiceBrowserInterface))
        return handleBrowser(message);
    return false;
}

bool AvahiStandIn::handleBrowser(const QDBusMessage &message)
{
    const auto browser = m_browsers.find(message.path());
    if (browser == m_browsers.end())
        return false;
    if (message.member() == QLatin1String("Free")) {
        m_browsers.erase(browser);
    } else if (message.member() == QLatin1String("Start") && !browser->started) {
        browser->started = true;
        for (const Service &service : std::as_const(m_network))
            tellBrowser(browser.key(), *browser, "ItemNew", service);
    } else {
        return false;
    }
    connection().send(message.createReply());
    return true;
}

bool AvahiStandIn::handleServer(const QDBusMessage &message)
{
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    QDBusMessage reply;
    if (member == QLatin1String("GetState")) {
        reply = message.createReply(m_serverState);
    } else if (member == QLatin1String("EntryGroupNew")) {
        const QString path = QStringLiteral("/Client1/EntryGroup%1").arg(++m_objects);
        m_groups.insert(path, { message.service(), {}, false });
        m_owners->addWatchedService(message.service());
        reply = message.createReply(QVariant::fromValue(QDBusObjectPath(path)));
    } else if (member == QLatin1String("GetAlternativeServiceName") && !arguments.isEmpty()) {
        reply = message.createReply(arguments.at(0).toString() + QStringLiteral(" #2"));
    } else if ((member == QLatin1String("ServiceBrowserNew")
                || member == QLatin1String("ServiceBrowserPrepare"))
               && arguments.size() == 5) {
        const QString path = QStringLiteral("/Client1/ServiceBrowser%1").arg(++m_objects);
        // Prepared, it starts when told to; made new, at once.
        const Browser browser { message.service(), arguments.at(2).toString(),
                                member == QLatin1String("ServiceBrowserNew") };
        m_browsers.insert(path, browser);
        m_owners->addWatchedService(message.service());
        // What the cache holds goes out to a browser started as it is made before the answer,
        // as with the real daemon.
        for (const Service &service : std::as_const(m_network))
            tellBrowser(path, browser, "ItemNew", service);
        reply = message.createReply(QVariant::fromValue(QDBusObjectPath(path)));
    } else if (member == QLatin1String("ResolveService") && arguments.size() == 7) {
        const QString wanted = arguments.at(2).toString();
        const int interface = arguments.at(0).toInt();
        const auto service = std::find_if(m_network.cbegin(), m_network.cend(), [&](auto &s) {
            return s.name == wanted && s.interface == interface && !s.address.isEmpty();
        });
        if (service == m_network.cend()) {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.Avahi.TimeoutError"),
                                             QStringLiteral("Timeout reached"));
        } else {
            reply = message.createReply(
                QVariantList { interface, arguments.at(1), wanted, arguments.at(3), arguments.at(4),
                               QStringLiteral("server.local"), avahi::ProtocolIPv4,
                               service->address, QVariant::fromValue<quint16>(service->port),
                               QVariant::fromValue(QList<QByteArray>()), 0u });
        }
    } else {
        return false;
    }
    connection().send(reply);
    return true;
}

bool AvahiStandIn::handleGroup(const QDBusMessage &message)
{
    const auto group = m_groups.find(message.path());
    // A group that was freed, or whose owner left the bus, is no longer found here.
    if (group == m_groups.end())
        return false;
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    QDBusMessage reply = message.createReply();
    const auto tellState = [&](int state) {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(group->owner, message.path(),
                                                                 name(avahi::EntryGroupInterface),
                                                                 QStringLiteral("StateChanged"));
        signal << state << QString();
        connection().send(signal);
    };
    if (member == QLatin1String("AddService") && arguments.size() == 9) {
        const QString serviceName = arguments.at(3).toString();
        // A name taken on this machine fails at once and is not added; one taken on the network
        // shows only at Commit.
        if (m_takenHere.contains(serviceName))
            reply = message.createErrorReply(name(avahi::CollisionError),
                                             QStringLiteral("Local name collision"));
        else
            group->services.append(
                { serviceName, arguments.at(4).toString(), arguments.at(7).value<quint16>() });
    } else if (member == QLatin1String("Commit")) {
        // One colliding name fails the whole group.
        const bool collides
            = std::any_of(group->services.cbegin(), group->services.cend(),
                          [&](auto &s) { return m_takenOnNetwork.contains(s.name); });
        // The reply goes before the signals, so the caller sees its Commit succeed and then learns
        // the outcome from the states.
        connection().send(reply);
        tellState(1); // registering
        // Set before the outcome is signalled, so published() is up to date when the program hears
        // of it. An empty group gets no state after registering.
        group->established = !collides && !group->services.isEmpty();
        if (collides)
            tellState(avahi::GroupCollision);
        else if (group->established)
            tellState(avahi::GroupEstablished);
        // Returns here because the reply is already out; the shared send below would repeat it.
        return true;
    } else if (member == QLatin1String("Reset")) {
        // The group keeps its path and owner, so the program can add services and commit again.
        group->services.clear();
        group->established = false;
    } else if (member == QLatin1String("Free")) {
        // The iterator is invalid from here on; the reply was built beforehand and does not need
        // it.
        m_groups.erase(group);
    } else {
        return false;
    }
    connection().send(reply);
    return true;
}

#include "servicebrowser.h"

#include "avahi.h"
#include "servicename.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

namespace discovery {

namespace {

// The most signals kept while the answer that names the browser is awaited.
constexpr qsizetype EarlyLimit = 256;

} // namespace

ServiceBrowser::ServiceBrowser(bus::MessageBus &bus, QObject *parent)
    : QObject(parent)
    , m_daemon(bus)
{
    connect(&m_daemon, &DaemonLink::settled, this, &ServiceBrowser::browse);
    // The browser's path died with the daemon, so nothing is freed. m_started stays set, which
    // lets browse() begin again when the daemon appears.
    connect(&m_daemon, &DaemonLink::vanished, this, [this] { forget(true); });
    connect(&m_daemon, &DaemonLink::appeared, this, &ServiceBrowser::browse);
}

ServiceBrowser::~ServiceBrowser()
{
    // The daemon lets the browser go; whoever listened may be half gone by now.
    blockSignals(true);
    forget(false);
}

void ServiceBrowser::start()
{
    if (m_started)
        return;
    m_started = true;
    browse();
}

void ServiceBrowser::stop()
{
    // Cleared before forget(), which may emit serversChanged(): a listener that calls start() from
    // there is then not ignored.
    m_started = false;
    forget(false);
}

void ServiceBrowser::subscribe(const QString &path)
{
    unsubscribe();
    m_subscribed = path;
    m_daemon.bus().connect(QLatin1String(avahi::Service), path,
                           QLatin1String(avahi::ServiceBrowserInterface), QStringLiteral("ItemNew"),
                           this, SLOT(itemNew(QDBusMessage)));
    m_daemon.bus().connect(QLatin1String(avahi::Service), path,
                           QLatin1String(avahi::ServiceBrowserInterface),
                           QStringLiteral("ItemRemove"), this, SLOT(itemRemove(QDBusMessage)));
}

void ServiceBrowser::unsubscribe()
{
    if (!m_subscribed)
        return;
    const QString path = *std::exchange(m_subscribed, std::nullopt);
    m_daemon.bus().disconnect(QLatin1String(avahi::Service), path,
                              QLatin1String(avahi::ServiceBrowserInterface),
                              QStringLiteral("ItemNew"), this, SLOT(itemNew(QDBusMessage)));
    m_daemon.bus().disconnect(QLatin1String(avahi::Service), path,
                              QLatin1String(avahi::ServiceBrowserInterface),
                              QStringLiteral("ItemRemove"), this, SLOT(itemRemove(QDBusMessage)));
}

namespace {

QVariantList browserArguments()
{
    return { avahi::InterfaceAny, avahi::ProtocolIPv4, QLatin1String(ServiceType), QString(), 0u };
}

bool isUnknownCall(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QLatin1String(avahi::UnknownMethodError)
            || reply.errorName() == QLatin1String(avahi::UnknownInterfaceError));
}

} // namespace

// The browser is made first and started once its signals are subscribed to, by its path.
void ServiceBrowser::browse()
{
    if (!m_started || !m_daemon.hasBus() || m_asking || !m_browserPath.isEmpty())
        return;
    m_asking = true;
    const quint64 round = m_round;
    m_daemon.call(
        QLatin1String(avahi::ServerPath), avahi::Server2Interface, "ServiceBrowserPrepare",
        browserArguments(), [this, round](const QDBusMessage &reply) {
            if (!isAnswer(reply)) {
                if (round != m_round)
                    return;
                m_asking = false;
                if (isUnknownCall(reply))
                    browseStartedAtOnce();
                return; // otherwise no daemon yet: browsed once one appears
            }
            const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
            if (round != m_round) {
                m_daemon.call(path, avahi::ServiceBrowserInterface, "Free", {});
                return;
            }
            m_asking = false;
            m_browserPath = path;
            subscribe(path);
            m_daemon.call(path, avahi::ServiceBrowserInterface, "Start", {});
        });
}

void ServiceBrowser::browseStartedAtOnce()
{
    // By interface and name, from any path: the first items may come before the answer that
    // tells the browser's path.
    subscribe(QString());
    m_asking = true;
    const quint64 round = m_round;
    m_daemon.callDaemon(
        "ServiceBrowserNew", browserArguments(), [this, round](const QDBusMessage &reply) {
            if (!isAnswer(reply)) {
                if (round == m_round) { // no daemon yet: browsed once one appears
                    m_asking = false;
                    m_early.clear();
                    unsubscribe();
                }
                return;
            }
            const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
            if (round != m_round) {
                m_daemon.call(path, avahi::ServiceBrowserInterface, "Free", {});
                return;
            }
            m_asking = false;
            m_browserPath = path;
            const QList<QDBusMessage> early = std::exchange(m_early, {});
            for (const QDBusMessage &message : early) {
                if (message.member() == QLatin1String("ItemNew"))
                    itemNew(message);
                else
                    itemRemove(message);
            }
        });
}

void ServiceBrowser::forget(bool daemonGone)
{
    ++m_round;
    unsubscribe();
    m_asking = false;
    m_early.clear();
    if (!m_browserPath.isEmpty() && !daemonGone)
        m_daemon.call(m_browserPath, avahi::ServiceBrowserInterface, "Free", {});
    m_browserPath.clear();
    changed(m_found.clear());
}

std::optional<ServiceKey> ServiceBrowser::keyOf(const QDBusMessage &message) const
{
    // The values read are interface, protocol, name, type and domain, hence at least five. The
    // path is compared because the subscription accepts signals from any path.
    const QVariantList arguments = message.arguments();
    if (message.path() != m_browserPath || arguments.size() < 5
        || arguments.at(3).toString() != QLatin1String(ServiceType))
        return std::nullopt;
    return ServiceKey { arguments.at(0).toInt(), arguments.at(1).toInt(),
                        arguments.at(2).toString(), arguments.at(4).toString() };
}

bool ServiceBrowser::keptForLater(const QDBusMessage &message)
{
    if (!m_asking || m_subscribed != QString())
        return false;
    if (m_early.size() < EarlyLimit)
        m_early.append(message);
    return true;
}

void ServiceBrowser::itemNew(const QDBusMessage &message)
{
    if (keptForLater(message))
        return;
    if (const std::optional<ServiceKey> key = keyOf(message)) {
        // No change is announced yet, as the address is still unknown; the answer to resolve()
        // does that.
        m_found.found(*key);
        resolve(*key);
    }
}

void ServiceBrowser::itemRemove(const QDBusMessage &message)
{
    if (keptForLater(message))
        return;
    if (const std::optional<ServiceKey> key = keyOf(message))
        changed(m_found.removed(*key));
}

void ServiceBrowser::resolve(const ServiceKey &key)
{
    // The key is captured by value, since the caller's copy is gone when the answer comes. A
    // failed answer is dropped without another try.
    const quint64 round = m_round;
    m_daemon.callDaemon(
        "ResolveService",
        { key.interface, key.protocol, key.name, QLatin1String(ServiceType), key.domain,
          avahi::ProtocolIPv4, 0u },
        [this, round, key](const QDBusMessage &reply) {
            // The address and the port are the eighth and ninth of the
            // answer's values.
            if (round != m_round || !isAnswer(reply, 9))
                return;
            const QVariantList values = reply.arguments();
            changed(m_found.resolved(key, values.at(7).toString(), values.at(8).value<quint16>()));
        });
}

void ServiceBrowser::changed(bool listChanged)
{
    if (listChanged)
        emit serversChanged();
}

} // namespace discovery

#include "messagebus.h"

#include "busgreeting.h"
#include "helperthreads.h"

#include <QAtomicInteger>
#include <QFileInfo>

namespace bus {

namespace {

// Where the system bus listens when the environment does not say (as the D-Bus library has it).
constexpr char DefaultSystemBus[] = "unix:path=/run/dbus/system_bus_socket";

// The connecting threads report to an object that lives as long as the program, on the thread
// where the buses are asked for; a bus gone meanwhile is told nothing.
QObject *mailbox()
{
    static QObject *const box = new QObject;
    return box;
}

// A connection to nowhere: what a bus that is not there gives. Made once, at the first bus:
// naming a connection asks the toolkit's registry of them, which a connect in progress holds.
QDBusConnection noConnection()
{
    static const QDBusConnection none(QStringLiteral("relayhall-no-bus"));
    return none;
}

QString uniqueConnectionName()
{
    static QAtomicInteger<int> count;
    return QStringLiteral("relayhall-bus-%1").arg(count.fetchAndAddRelaxed(1));
}

} // namespace

MessageBus &MessageBus::system()
{
    const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    static MessageBus *const bus = new MessageBus(
        address.isEmpty() ? QLatin1String(DefaultSystemBus) : QString::fromUtf8(address));
    return *bus;
}

MessageBus &MessageBus::session()
{
    // Without an address in the environment, the session's bus is the one in its runtime folder,
    // as the D-Bus library has it; no other is started for us.
    QString address = QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    const QString runtime = QString::fromUtf8(qgetenv("XDG_RUNTIME_DIR"));
    if (address.isEmpty() && !runtime.isEmpty()
        && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    static MessageBus *const bus
        = address.isEmpty() ? new MessageBus(noConnection()) : new MessageBus(address);
    return *bus;
}

MessageBus &noBus()
{
    static MessageBus *const bus = new MessageBus(noConnection());
    return *bus;
}

MessageBus::MessageBus(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_settled(true)
    , m_connection(connection)
{ }

MessageBus::MessageBus(const QString &address, QObject *parent)
    : QObject(parent)
    , m_address(address)
    , m_self(std::make_shared<MessageBus *>(this))
    , m_connection(noConnection())
{
    mailbox();
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &MessageBus::greet);
    // The toolkit tells of a lost connection only to whoever asks it: asked once a second.
    m_watch.setInterval(WatchMs);
    connect(&m_watch, &QTimer::timeout, this, &MessageBus::watch);
    // From the event loop: a socket that is not there fails at once, and whoever asked for the
    // bus is told so, as of any answer, afterwards.
    QMetaObject::invokeMethod(this, &MessageBus::greet, Qt::QueuedConnection);
}

MessageBus::~MessageBus()
{
    m_greeting.reset(); // before the timers it would start
    m_self.reset();
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

void MessageBus::greet()
{
    const std::optional<LocalBusSocket> socket = localBusSocket(m_address);
    if (!socket) { // no local socket to greet first: the toolkit's connection it is
        connectAfterGreeting();
        return;
    }
    m_greeting = std::make_unique<BusGreeting>();
    const auto done = [this](bool alive) {
        m_greeting.release()->deleteLater();
        if (alive) {
            connectAfterGreeting();
        } else {
            settle(noConnection());
            m_retry.start();
        }
    };
    connect(m_greeting.get(), &BusGreeting::answered, this, [done] { done(true); });
    connect(m_greeting.get(), &BusGreeting::refused, this, [done] { done(false); });
    m_greeting->start(*socket);
}

void MessageBus::connectAfterGreeting()
{
    // The toolkit's connection waits for the bus's welcome: on a helper thread.
    process::startHelper([self = std::weak_ptr<MessageBus *>(m_self), address = m_address,
                          name = uniqueConnectionName(), box = mailbox()] {
        const QDBusConnection connection = QDBusConnection::connectToBus(address, name);
        QMetaObject::invokeMethod(
            box,
            [self, connection, name] {
                if (const std::shared_ptr<MessageBus *> bus = self.lock())
                    (*bus)->connected(connection, name);
                else
                    QDBusConnection::disconnectFromBus(name);
            },
            Qt::QueuedConnection);
    });
}

void MessageBus::connected(const QDBusConnection &connection, const QString &name)
{
    if (!connection.isConnected()) { // it went between the greeting and the connection
        QDBusConnection::disconnectFromBus(name);
        settle(noConnection());
        m_retry.start();
        return;
    }
    m_connectionName = name;
    m_watch.start();
    settle(connection);
}

void MessageBus::watch()
{
    if (m_connection.isConnected())
        return;
    // Lost: the bus ended or restarted. What was asked of it is gone; greeted again.
    m_watch.stop();
    QDBusConnection::disconnectFromBus(std::exchange(m_connectionName, QString()));
    settle(noConnection());
    greet();
}

void MessageBus::settle(const QDBusConnection &connection)
{
    // Told once that there is no bus, however often it is greeted in vain.
    const bool stillNone = m_settled && !m_hasConnection && !connection.isConnected();
    m_settled = true;
    m_hasConnection = connection.isConnected();
    m_connection = connection;
    if (!stillNone)
        emit settled();
}

} // namespace bus

#include "messagebus.h"

#include "busgreeting.h"
#include "helperthreads.h"
#include "socketwatch.h"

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
    connect(&m_retry, &QTimer::timeout, this, &MessageBus::greet);
    if (const std::optional<LocalBusSocket> socket = localBusSocket(address);
        socket && !socket->abstract) {
        m_socketWatch = std::make_unique<SocketWatch>(socket->name);
        connect(m_socketWatch.get(), &SocketWatch::appeared, this, &MessageBus::socketChanged);
    }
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
    // Watched from before the greeting: a bus that comes while it fails is not missed.
    if (m_socketWatch)
        m_socketWatch->arm();
    m_changedWhileGreeting = false;
    m_greeting = std::make_unique<BusGreeting>();
    const auto done = [this](bool alive) {
        m_greeting.release()->deleteLater();
        if (alive)
            connectAfterGreeting();
        else
            refused();
    };
    connect(m_greeting.get(), &BusGreeting::answered, this, [done] { done(true); });
    connect(m_greeting.get(), &BusGreeting::refused, this, [done] { done(false); });
    m_greeting->start(*socket);
}

void MessageBus::socketChanged()
{
    m_greetingsAfterChange = AfterChangeGreetings;
    if (m_greeting || m_connecting || m_retry.isActive() || !m_connectionName.isEmpty()) {
        m_changedWhileGreeting = true; // answered, or greeted again when refused
        return;
    }
    greet();
}

void MessageBus::refused()
{
    settle(noConnection());
    if (!m_socketWatch) {
        m_retry.start(RetryMs);
    } else if (std::exchange(m_changedWhileGreeting, false)) {
        greet();
    } else if (m_greetingsAfterChange > 0) {
        // The socket made, and not yet listening; or the bus starting: looked at a few times.
        const int made = AfterChangeGreetings - m_greetingsAfterChange--;
        m_retry.start(AfterChangeMs << (2 * made));
    }
    // Otherwise nothing until the socket's folder changes.
}

void MessageBus::connectAfterGreeting()
{
    // The toolkit's connection waits for the bus's welcome: on a helper thread, one at a time.
    m_connecting = true;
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
    m_connecting = false;
    if (!connection.isConnected()) { // it went between the greeting and the connection
        QDBusConnection::disconnectFromBus(name);
        refused();
        return;
    }
    if (m_socketWatch)
        m_socketWatch->disarm();
    m_retry.stop();
    m_greetingsAfterChange = 0;
    m_connectionName = name;
    // The connection's end tells of its loss as a signal of its own, delivered here.
    QDBusConnection(connection)
        .connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                 QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                 SLOT(lost()));
    settle(connection);
    if (!connection.isConnected()) // lost before the hook was in place
        QMetaObject::invokeMethod(this, &MessageBus::lost, Qt::QueuedConnection);
}

void MessageBus::lost()
{
    if (m_connectionName.isEmpty() || m_connection.isConnected())
        return;
    // The bus ended or restarted. What was asked of it is gone; greeted again.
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

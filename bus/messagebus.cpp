#include "messagebus.h"

#include "busgreeting.h"

#include <QAtomicInteger>
#include <QFileInfo>

#include <thread>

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

// A connection to nowhere: what a bus that is not there gives.
QDBusConnection noConnection()
{
    return QDBusConnection(QStringLiteral("relayhall-no-bus"));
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
        Kind::System,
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
    static MessageBus *const bus = address.isEmpty() ? new MessageBus(noConnection())
                                                     : new MessageBus(Kind::Session, address);
    return *bus;
}

MessageBus &noBus()
{
    static MessageBus *const bus = new MessageBus(noConnection());
    return *bus;
}

MessageBus::MessageBus(const QString &address, QObject *parent)
    : MessageBus(Kind::Address, address)
{
    setParent(parent);
}

MessageBus::MessageBus(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_settled(true)
    , m_connection(connection)
{ }

MessageBus::MessageBus(Kind kind, const QString &address)
    : m_kind(kind)
    , m_address(address)
    , m_self(std::make_shared<MessageBus *>(this))
    , m_connection(noConnection())
{
    mailbox();
    const std::optional<LocalBusSocket> socket = localBusSocket(address);
    if (!socket) { // no local socket to greet first: the toolkit's connection it is
        connectAfterGreeting();
        return;
    }
    m_greeting = std::make_unique<BusGreeting>();
    const auto done = [this](bool alive) {
        m_greeting.release()->deleteLater();
        if (alive)
            connectAfterGreeting();
        else
            settle(m_connection);
    };
    connect(m_greeting.get(), &BusGreeting::answered, this, [done] { done(true); });
    connect(m_greeting.get(), &BusGreeting::refused, this, [done] { done(false); });
    // From the event loop: a socket that is not there fails at once, and whoever asked for the
    // bus is told so, as of any answer, afterwards.
    QMetaObject::invokeMethod(
        m_greeting.get(),
        [greeting = m_greeting.get(), socket = *socket] { greeting->start(socket); },
        Qt::QueuedConnection);
}

MessageBus::~MessageBus()
{
    m_self.reset();
    if (!m_connectionName.isEmpty() && m_settled)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

void MessageBus::connectAfterGreeting()
{
    if (m_kind == Kind::Address)
        m_connectionName = uniqueConnectionName();
    // The toolkit's connection waits for the bus's welcome: on a thread of its own.
    std::thread([self = std::weak_ptr<MessageBus *>(m_self), kind = m_kind, address = m_address,
                 name = m_connectionName, box = mailbox()] {
        const QDBusConnection connection = kind == Kind::System ? QDBusConnection::systemBus()
            : kind == Kind::Session                             ? QDBusConnection::sessionBus()
                                    : QDBusConnection::connectToBus(address, name);
        QMetaObject::invokeMethod(
            box,
            [self, connection] {
                if (const std::shared_ptr<MessageBus *> bus = self.lock())
                    (*bus)->settle(connection);
            },
            Qt::QueuedConnection);
    }).detach();
}

void MessageBus::settle(const QDBusConnection &connection)
{
    if (m_settled)
        return;
    m_settled = true;
    m_connection = connection;
    emit settled();
}

} // namespace bus

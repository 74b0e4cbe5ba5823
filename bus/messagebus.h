#pragma once

#include <QDBusConnection>
#include <QObject>

#include <memory>

namespace bus {

class BusGreeting;

// A message bus that a program reaches without waiting for it. The bus is first greeted on
// this thread without blocking (a bus daemon that is stopped or wedged accepts the connection
// and never answers); only once it answers is the toolkit's connection made, on a thread of its
// own, and handed back here. Until then nothing that needs the bus happens, and nothing waits:
// the servers listen and the windows show whatever the bus does.
class MessageBus final : public QObject
{
    Q_OBJECT
public:
    // The system bus (where the Avahi daemon is), one for the whole program.
    static MessageBus &system();
    // The desktop session's bus (where the notification service is), one for the whole program;
    // none when the session names none.
    static MessageBus &session();
    // A bus at a D-Bus address (a test's own).
    explicit MessageBus(const QString &address, QObject *parent = nullptr);
    // A connection made already, or none: settled from the start.
    explicit MessageBus(const QDBusConnection &connection, QObject *parent = nullptr);
    ~MessageBus() override;

    // Whether the bus answered, or it is known that there is none.
    bool isSettled() const { return m_settled; }
    // Once settled: the connection, not connected when there is no bus.
    QDBusConnection connection() const { return m_connection; }

signals:
    void settled();

private:
    enum class Kind { System, Session, Address };
    MessageBus(Kind kind, const QString &address);
    void connectAfterGreeting();
    void settle(const QDBusConnection &connection);

    const Kind m_kind = Kind::Address;
    QString m_address;
    QString m_connectionName; // a connection of this object's own, closed with it
    std::unique_ptr<BusGreeting> m_greeting;
    // What the connecting thread reports back to; gone with this object.
    std::shared_ptr<MessageBus *> m_self;
    bool m_settled = false;
    QDBusConnection m_connection;
};

// A bus where nothing can be reached: what the tests and the benchmarks give the programs.
MessageBus &noBus();

} // namespace bus

#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <memory>

namespace bus {

class BusGreeting;

// A message bus that a program reaches without waiting for it. The bus is first greeted on
// this thread without blocking, through its whole handshake (a bus daemon that is stopped or
// wedged accepts the connection and never answers, or stalls after any step); only once it has
// answered all of it is the toolkit's connection made, a connection of this object's own, on a
// helper thread, and handed back here. Until then nothing that needs the bus happens, and
// nothing waits: the servers listen and the windows show whatever the bus does. A bus that is
// not there is greeted again every RetryMs, and a connection that is lost (the bus restarted) is
// let go and the bus greeted again, so a bus that comes back is connected to again.
class MessageBus final : public QObject
{
    Q_OBJECT
public:
    // How often a bus that is not there, or a connection, is looked at again.
    static constexpr int RetryMs = 2000;
    static constexpr int WatchMs = 1000;

    // The system bus (where the Avahi daemon is), one for the whole program.
    static MessageBus &system();
    // The desktop session's bus (where the notification service is), one for the whole program;
    // none when the session names none.
    static MessageBus &session();
    // A bus at a D-Bus address (a test's own).
    explicit MessageBus(const QString &address, QObject *parent = nullptr);
    // A connection made already, or none: settled from the start, for good.
    explicit MessageBus(const QDBusConnection &connection, QObject *parent = nullptr);
    ~MessageBus() override;

    // Whether the bus answered, or it is known that there is none (for now).
    bool isSettled() const { return m_settled; }
    // Once settled: the connection, not connected while there is no bus.
    QDBusConnection connection() const { return m_connection; }

signals:
    // Settled, and at every change of the connection after: lost, or made again.
    void settled();

private:
    void greet();
    void connectAfterGreeting();
    void connected(const QDBusConnection &connection, const QString &name);
    void watch();
    void settle(const QDBusConnection &connection);

    QString m_address;
    std::unique_ptr<BusGreeting> m_greeting;
    QTimer m_retry;
    QTimer m_watch;
    QString m_connectionName; // the connection made now, closed with this object or when lost
    // What the connecting thread reports back to; gone with this object.
    std::shared_ptr<MessageBus *> m_self;
    bool m_settled = false;
    bool m_hasConnection = false; // when settled: a connection that was made (it may be lost)
    QDBusConnection m_connection;
};

// A bus where nothing can be reached: what the tests and the benchmarks give the programs.
MessageBus &noBus();

} // namespace bus

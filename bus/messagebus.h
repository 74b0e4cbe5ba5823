#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <memory>

namespace bus {

class BusGreeting;
class SocketWatch;

// A message bus that a program reaches without waiting for it. The bus is first greeted on
// this thread without blocking, through its whole handshake (a bus daemon that is stopped or
// wedged accepts the connection and never answers, or stalls after any step); only once it has
// answered all of it is the toolkit's connection made, a connection of this object's own, on a
// helper thread, and handed back here. Until then nothing that needs the bus happens, and
// nothing waits: the servers listen and the windows show whatever the bus does.
//
// Nothing is polled, so that a program with nobody talking sleeps, with a bus or without one. A
// bus on a socket at a path is greeted again when the kernel tells of a change in the socket's
// folder (a bus that starts makes its socket anew), and, since a socket is made a moment before
// it listens, a few times more over the next seconds; a connection that is lost (the bus
// restarted) is told by the connection itself, let go, and the bus greeted again, so a bus that
// comes back is connected to again. Only a bus at an address with no file to watch (an abstract
// socket, TCP) is greeted again every RetryMs while it is not there.
class MessageBus final : public QObject
{
    Q_OBJECT
public:
    // How often a bus with no socket file to watch is greeted again while it is not there.
    static constexpr int RetryMs = 2000;
    // After a change at the socket, the first of the few greetings more, each four times later.
    static constexpr int AfterChangeMs = 250;
    static constexpr int AfterChangeGreetings = 3;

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
    // Whether a timer runs, for a test that sees nothing polled: the few greetings after a change
    // at the socket, or the retries of a bus with no socket file.
    bool isTimed() const { return m_retry.isActive(); }

signals:
    // Settled, and at every change of the connection after: lost, or made again.
    void settled();

private slots:
    // The connection's own word that it ended.
    void lost();

private:
    void greet();
    void socketChanged();
    void refused();
    void connectAfterGreeting();
    void connected(const QDBusConnection &connection, const QString &name);
    void settle(const QDBusConnection &connection);

    QString m_address;
    std::unique_ptr<BusGreeting> m_greeting;
    std::unique_ptr<SocketWatch> m_socketWatch; // when the bus listens at a path
    bool m_changedWhileGreeting = false;
    bool m_connecting = false; // the toolkit's connect at work on its helper
    int m_greetingsAfterChange = 0; // left to make
    QTimer m_retry;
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

#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <optional>

namespace bus {

// Where a D-Bus address says its bus listens, when that is a local socket: a path, or a name in
// the abstract namespace.
struct LocalBusSocket
{
    QString name;
    bool abstract = false;
    bool operator==(const LocalBusSocket &) const = default;
};

// The first local socket of a D-Bus address ("unix:path=/run/dbus/system_bus_socket",
// "unix:abstract=/tmp/dbus-x,guid=…"; entries apart by ';', values %-escaped); none when the
// address names no such socket.
std::optional<LocalBusSocket> localBusSocket(const QString &address);

// The first line a client sends a bus: a NUL, then the authentication as the given user.
QByteArray busAuthentication(uint uid);

// Greets a bus on its local socket without blocking: connects, asks to authenticate and waits
// for the bus's answer, however long it takes. The signals may come while the socket reports,
// so the owner lets the greeting go with deleteLater(). A bus that answers is alive; one that
// refuses the connection, or closes it, is not there.
class BusGreeting final : public QObject
{
    Q_OBJECT
public:
    explicit BusGreeting(QObject *parent = nullptr);
    // Answered by one of the signals, later.
    void start(const LocalBusSocket &socket);

signals:
    void answered();
    void refused();

private:
    QLocalSocket m_socket;
    QByteArray m_received;
    bool m_done = false;
};

} // namespace bus

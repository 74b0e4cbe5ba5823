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

// Greets a bus on its local socket without blocking, through the whole handshake that the
// toolkit's connection makes: connects, authenticates (the bus answers OK), begins, says Hello
// and makes one call more, and waits for both answers, however long they take. Only a bus that
// answers all of it is alive; one that refuses the connection, closes it, refuses us or answers
// garbage is not there. A bus that stalls at any stage is never answered for: the owner goes on
// without it. What the greeting reads is bounded (a line, a message), and read only as far as it
// needs, so a socket that floods it costs neither memory nor a processor. The signals may come
// while the socket reports, so the owner lets the greeting go with deleteLater().
class BusGreeting final : public QObject
{
    Q_OBJECT
public:
    // The longest line the bus may answer the authentication with, and the largest message it
    // may answer a call with: far more than a bus sends.
    static constexpr qsizetype LineLimit = 1024;
    static constexpr qsizetype MessageLimit = 65536;

    explicit BusGreeting(QObject *parent = nullptr);
    // Tells nothing: the socket's last signals are not heard.
    ~BusGreeting() override;
    // Answered by one of the signals, later.
    void start(const LocalBusSocket &socket);

signals:
    void answered();
    void refused();

private:
    void connected();
    void readAnswers();
    // Each returns false once the greeting is over.
    bool readAuthentication();
    bool readMessage();
    void finish(bool alive);

    enum class Stage { Connecting, Authenticating, Calling, Done };
    QLocalSocket m_socket;
    Stage m_stage = Stage::Connecting;
    QByteArray m_received;
    int m_answers = 0; // of the two calls
};

} // namespace bus

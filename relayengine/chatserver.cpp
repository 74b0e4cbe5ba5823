#include "chatserver.h"

#include "kick.h"
#include "literals.h"
#include "localaddress.h"
#include "shutdown.h"
#include "tick.h"

#include <fcntl.h>

namespace relayhall {

using protocol::LineBreak;

ChatServer::ChatServer(int port, const Clock &clock)
    : m_clients(clock)
    , m_socket(port)
    , m_dispatcher(m_clients, m_socket, m_log)
{ }

void ChatServer::setGuarded(bool guarded)
{
    m_guarded = guarded;
    if (m_state)
        m_state->writeSettings(settings());
}

void ChatServer::setIdleLimit(std::optional<qint64> minutes)
{
    m_limit = minutes;
    if (m_state)
        m_state->writeSettings(settings());
}

bool ChatServer::listen()
{
    if (!m_socket.Bind())
        return false;
    m_log.appendEntry(
        LineBreak + LineBreak,
        QStringLiteral("Relayhall@%1:%2").arg(net::localAddress()).arg(m_socket.LocalPort()));
    return true;
}

bool ChatServer::takeOver(int socket, int stateFile)
{
    if (!m_socket.takeOver(socket))
        return false;
    m_log.appendEntry(
        LineBreak + LineBreak,
        QStringLiteral("Relayhall@%1:%2").arg(net::localAddress()).arg(m_socket.LocalPort()));
    if (stateFile < 0)
        return true;
    ServerSettings taken;
    const statelayout::Reading reading = StateFile::read(stateFile, m_clients, taken);
    if (reading.outcome != statelayout::Reading::Read) {
        m_log.appendEntry(LineBreak, QStringLiteral("Starting with nobody: ") + reading.problem);
        return true;
    }
    m_guarded = taken.guarded;
    m_limit = taken.idleLimit;
    m_log.appendEntry(
        LineBreak, QStringLiteral("Going on from the last run with %1 users").arg(reading.users));
    return true;
}

void ChatServer::keepStateIn(int stateFile)
{
    m_clients.watch(nullptr);
    m_state.emplace(stateFile, m_clients);
    m_state->writeAll(settings());
    m_clients.watch(&*m_state);
}

int ChatServer::handOver()
{
    if (m_state)
        m_state->writeStamps();
    m_clients.watch(nullptr);
    m_state.reset();
    const int socket = m_socket.descriptor();
    return socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
}

void ChatServer::arrived(const QByteArray &data, const protocol::Destination &source)
{
    if (m_shutDown)
        return; // every user was told to go: nobody joins or is relayed to now
    m_dispatcher.dispatch(data, source, m_guarded);
}

QList<QByteArray> ChatServer::tick()
{
    if (m_shutDown)
        return {};
    const net::RelaySocket::Burst burst(m_socket);
    m_gone.tick(m_clients, m_socket, m_log, m_socket.takeRefusals());
    QList<QByteArray> names = runTick(m_clients, m_socket, m_log, m_limit);
    if (m_state)
        m_state->writeStamps();
    return names;
}

bool ChatServer::kick(QByteArrayView name)
{
    const net::RelaySocket::Burst burst(m_socket);
    return kickUser(m_clients, m_socket, name);
}

void ChatServer::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    const net::RelaySocket::Burst burst(m_socket);
    closeEveryUser(m_clients, m_socket);
}

} // namespace relayhall

/*
 * Runs the chat relay on one thread. Datagrams read from the socket come back through arrived()
 * and go to the dispatcher, while tick, kick and shutdown work on the same slot table and socket.
 * After shutdown, arrivals and ticks do nothing.
 */
#include "chatserver.h"

#include "kick.h"
#include "literals.h"
#include "localaddress.h"
#include "shutdown.h"
#include "tick.h"

namespace relayhall {

using protocol::LineBreak;

// The dispatcher is handed the other three members, so it is declared after them in the class.
ChatServer::ChatServer(int port, const Clock &clock)
    : m_clients(clock)
    , m_socket(port)
    , m_dispatcher(m_clients, m_socket, m_log)
{ }

bool ChatServer::listen()
{
    if (!m_socket.Bind())
        return false;
    m_log.appendEntry(
        LineBreak + LineBreak,
        QStringLiteral("Relayhall@%1:%2").arg(net::localAddress()).arg(m_socket.LocalPort()));
    return true;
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
    // A named object, so that it lasts until runTick has returned; a temporary would end on this
    // line.
    const net::RelaySocket::Burst burst(m_socket);
    return runTick(m_clients, m_socket, m_log, m_limit);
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

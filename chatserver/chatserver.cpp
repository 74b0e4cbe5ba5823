/*
 * Joins a UDP endpoint, the slot table, the log and the dispatcher into one server. An arrival
 * hands the data and its source to the dispatcher, which works on the same table, endpoint and log
 * as the tick. Once shutdown() has run, arrivals and ticks do nothing.
 */
#include "chatserver.h"

#include "kick.h"
#include "shutdown.h"
#include "literals.h"
#include "tick.h"
#include "udpendpoint.h"

namespace relayhall {

using protocol::LineBreak;

// The dispatcher is handed the table, the endpoint and the log, so it must stay declared after
// them in the class: members are built in declaration order.
ChatServer::ChatServer(int port, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clients(clock)
    , m_endpoint(new net::UdpEndpoint(port, net::UdpEndpoint::Unreachable::Ignore, this))
    , m_dispatcher(m_clients, *m_endpoint, m_log)
{
    connect(m_endpoint, &net::UdpEndpoint::DataArrival, this, &ChatServer::onDataArrival);
    m_endpoint->setGatherSends(true); // a relay's fifteen sends go out in one system call
}

ChatServer::~ChatServer() = default;

bool ChatServer::listen()
{
    if (!m_endpoint->Bind())
        return false;
    m_log.appendEntry(LineBreak + LineBreak,
                      QStringLiteral("Relayhall@%1:%2")
                          .arg(net::UdpEndpoint::LocalIP())
                          .arg(m_endpoint->LocalPort()));
    return true;
}

net::EndpointError ChatServer::lastError() const
{
    return m_endpoint->lastError();
}

void ChatServer::onDataArrival()
{
    if (m_shutDown)
        return; // every user was told to go: nobody joins or is relayed to now
    m_dispatcher.dispatch(m_endpoint->GetData(), m_endpoint->source(), m_guarded);
}

QList<QByteArray> ChatServer::tick()
{
    if (m_shutDown)
        return {};
    // A named object, so that it lives until the return expression has been evaluated and the
    // tick's sends fall within it.
    const net::UdpEndpoint::Burst burst(*m_endpoint);
    return runTick(m_clients, *m_endpoint, m_log, m_limit);
}

bool ChatServer::kick(QByteArrayView name)
{
    const net::UdpEndpoint::Burst burst(*m_endpoint);
    return kickUser(m_clients, *m_endpoint, name);
}

void ChatServer::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    const net::UdpEndpoint::Burst burst(*m_endpoint);
    closeEveryUser(m_clients, *m_endpoint);
}

} // namespace relayhall

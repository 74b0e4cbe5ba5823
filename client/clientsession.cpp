#include "clientsession.h"

#include "codepage.h"
#include "datagrams.h"
#include "joinrules.h"

namespace wisplet {

ClientSession::ClientSession(int serverPort)
    : m_serverPort(serverPort)
{ }

void ClientSession::setNick(const QString &nick)
{
    m_nick = nick;
    m_nickBytes = protocol::encode(nick);
}

std::optional<protocol::EndpointError>
ClientSession::join(JoinPort &port, const ServerAddress &host, const QString &portText)
{
    if (m_state != State::NotJoined)
        return std::nullopt;
    std::optional<protocol::EndpointError> failure;
    const auto step = [&](bool ok) {
        if (!ok)
            failure = port.lastError();
    };
    if (!host.address)
        failure = host.error;
    m_server = { host.address.value_or(0), quint16(m_serverPort) };
    step(port.setLocalPort(localPortFor(portText)));
    step(port.Bind());
    if (host.address)
        step(send(port, protocol::joinRequest(m_nickBytes)));
    m_state = State::Joined;
    return failure;
}

bool ClientSession::send(protocol::DatagramPort &port, const QByteArray &data) const
{
    // Address 0 is no server: the system would take it for this machine.
    return m_server.address != 0 && port.send(m_server, data);
}

void ClientSession::disconnect()
{
    if (m_state != State::Ended)
        m_state = State::Disconnected;
}

std::optional<QByteArray> ClientSession::close()
{
    // The state is read before it is overwritten, so a second call finds Ended and yields no
    // farewell.
    const State was = m_state;
    m_state = State::Ended;
    if (was == State::Disconnected || was == State::Ended)
        return std::nullopt;
    return protocol::farewell(m_nickBytes);
}

void ClientSession::end()
{
    m_state = State::Ended;
}

} // namespace wisplet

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

std::optional<JoinPort::Error> ClientSession::join(JoinPort &port, const QString &hostText,
                                                   const QString &portText)
{
    if (m_state != State::NotJoined)
        return std::nullopt;
    std::optional<JoinPort::Error> failure;
    const auto step = [&](bool ok) {
        if (!ok)
            failure = port.lastError();
    };
    step(port.setRemoteHost(serverHostFor(hostText)));
    step(port.setLocalPort(localPortFor(portText)));
    step(port.setRemotePort(m_serverPort));
    step(port.Bind());
    step(port.SendData(protocol::joinRequest(m_nickBytes)));
    m_server
        = { protocol::parseIPv4(port.destinationAddress()).value_or(0), quint16(m_serverPort) };
    m_state = State::Joined;
    return failure;
}

void ClientSession::disconnect()
{
    if (m_state != State::Ended)
        m_state = State::Disconnected;
}

std::optional<QByteArray> ClientSession::close()
{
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

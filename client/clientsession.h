#pragma once

#include "destination.h"
#include "joinport.h"
#include "serveraddress.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace wisplet {

// The client's life, from the setup dialog's OK to its end, without a window: the join, the
// states of the chat window's table, the nick as every datagram carries it, and the closing
// handler's farewell. The windows forward their events here and show what it says.
class ClientSession
{
public:
    // Joined: the join's last step has run (even when an earlier step failed: the failure is
    // then reported and the program ends). Disconnected: the server's close order came.
    enum class State { NotJoined, Joined, Disconnected, Ended };

    // serverPort: where the join points the endpoint (the server's port, a test's own).
    explicit ClientSession(int serverPort);

    // The nick of the settings as it stands now; the session keeps its bytes for the datagrams.
    void setNick(const QString &nick);
    const QString &nick() const { return m_nick; }
    const QByteArray &nickBytes() const { return m_nickBytes; }

    State state() const { return m_state; }
    bool isJoined() const { return m_state == State::Joined; }
    bool bolDisconnected() const { return m_state == State::Disconnected; }

    // The join: the server at the address its host step found and the server's port, the
    // endpoint bound to the local port text's number, and the join request sent. Every step
    // runs even after a failure (a send without an address has nothing to go to); the last
    // failure is returned, for the window to report. Only from NotJoined; the session is Joined
    // afterwards either way.
    std::optional<protocol::EndpointError> join(JoinPort &port, const ServerAddress &host,
                                                const QString &portText);
    // The port every join goes to, whatever the host.
    int serverPort() const { return m_serverPort; }
    // Where every datagram to the server goes, and what the client hears: set by the join.
    const protocol::Destination &server() const { return m_server; }
    // A datagram to the server, the one destination of all the client says; false when it was
    // not sent (no server address, or the system refused it).
    bool send(protocol::DatagramPort &port, const QByteArray &data) const;

    // The server's close order: nothing more is said to it, the farewell included.
    void disconnect();
    // The closing handler: the farewell to send when the server has not closed this client, the
    // first time only. The session has ended afterwards.
    std::optional<QByteArray> close();
    // Cancel before the join: the program ends, nothing is sent.
    void end();

private:
    const int m_serverPort;
    QString m_nick;
    QByteArray m_nickBytes;
    State m_state = State::NotJoined;
    protocol::Destination m_server;
};

} // namespace wisplet

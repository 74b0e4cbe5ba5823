#pragma once

#include "serverlog.h"
#include "slottable.h"

namespace protocol {
class DatagramPort;
}

namespace relayhall {

// Handles one arriving datagram to its end: stamps the sender's slot, does the slot work of a
// farewell, join, drop or colour command, logs the resulting text and relays it to every used
// slot. The relay is at most 15 sends and nothing here grows with the log.
class Dispatcher
{
public:
    Dispatcher(Clients &clients, protocol::DatagramPort &port, ServerLog &log);

    // arrivalIp: the server's own address that the datagram reached (empty when unknown).
    void dispatch(const QByteArray &datagram, const QString &sourceIp, int sourcePort, bool guarded,
                  const QString &arrivalIp = QString());

private:
    // Returns false when the datagram was answered and is neither logged nor relayed.
    bool join(QByteArray &text, QByteArrayView nick, const QString &sourceIp, int sourcePort,
              const QString &arrivalIp);
    void refuse(const QString &sourceIp, int sourcePort, const QString &arrivalIp);

    Clients &m_clients;
    protocol::DatagramPort &m_port;
    ServerLog &m_log;
};

} // namespace relayhall

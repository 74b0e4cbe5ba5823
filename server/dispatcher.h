#pragma once

#include "destination.h"
#include "roomrules.h"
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

    // source: the sender's address and port, with the server's own address that the datagram
    // reached as the address answers leave from (0 when unknown).
    void dispatch(const QByteArray &datagram, const protocol::Destination &source, bool guarded);
    // The texts made public so far (each relayed to every used slot): an operator's count.
    quint64 relayedCount() const { return m_relayed; }

    // The room's rules and mutes (all off: the protocol's behaviour exactly).
    RoomKeeper &room() { return m_room; }
    const RoomKeeper &room() const { return m_room; }

private:
    // The slot the join filled; 0 when the datagram was answered and is neither logged nor
    // relayed.
    int join(QByteArray &text, QByteArrayView nick, const protocol::Destination &source,
              int sender);
    void refuse(const protocol::Destination &source, const QByteArray &refusal);

    Clients &m_clients;
    protocol::DatagramPort &m_port;
    ServerLog &m_log;
    RoomKeeper m_room;
    quint64 m_relayed = 0;
};

} // namespace relayhall

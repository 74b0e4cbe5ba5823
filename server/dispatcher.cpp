#include "dispatcher.h"

#include "classify.h"
#include "datagramport.h"
#include "datagrams.h"
#include "relay.h"

namespace relayhall {

Dispatcher::Dispatcher(Clients &clients, protocol::DatagramPort &port, ServerLog &log)
    : m_clients(clients)
    , m_port(port)
    , m_log(log)
    , m_room(clients, port, log)
{ }

void Dispatcher::dispatch(const QByteArray &datagram, const protocol::Destination &source,
                          bool guarded)
{
    using protocol::ServerKind;
    QByteArray text = datagram;

    const int sender = m_clients.FindSlotByAddress(source.address, source.port);
    if (sender != 0)
        m_clients.StampSlot(sender);

    const protocol::ServerDatagram kind = protocol::classifyAtServer(datagram);
    if (!m_room.admit(sender, kind, datagram, source))
        return;
    switch (kind.kind) {
    case ServerKind::Farewell:
        // Only the address and port the join came from can say farewell for a slot; a
        // farewell that matches none is relayed unchanged like any other text.
        if (const int slot
            = m_clients.FindSlotByAddressAndName(source.address, source.port, kind.name)) {
            text = protocol::leaveNotice(m_clients[slot].MyName());
            m_clients.ClearSlot(slot);
        }
        break;
    case ServerKind::Join: {
        const int slot = join(text, kind.name, source, sender);
        if (slot == 0)
            return;
        logAndRelay(m_clients, m_port, m_log, text);
        // Right after the welcome, the lines said before it, to the joiner alone; a rejoin
        // into a held slot gets them again, as a client that restarted has lost them.
        m_room.sendCatchUp(slot);
        return;
    }
    case ServerKind::Drop:
        if (guarded) {
            text = protocol::interceptedCommand(datagram);
        } else if (const int slot = m_clients.FindSlotByName(kind.name)) {
            m_port.send(m_clients[slot].destination(), protocol::closeOrder());
            text = protocol::leaveNotice(m_clients[slot].MyName());
            m_clients.ClearSlot(slot);
        }
        break;
    case ServerKind::Color:
        if (guarded)
            text = protocol::interceptedColor(datagram);
        break;
    case ServerKind::ServerOrder:
        // Relayed from the server's own address, a stranger's "Close_" would close every
        // client and its roster would replace every list, guarded or not.
        text = protocol::interceptedCommand(datagram);
        break;
    case ServerKind::Relay:
        m_room.relayed(sender, text);
        break;
    }

    ++m_relayed;
    logAndRelay(m_clients, m_port, m_log, text);
}

int Dispatcher::join(QByteArray &text, QByteArrayView nick, const protocol::Destination &source,
                     int sender)
{
    if (m_room.rules().oneNickOneUser) {
        if (const std::optional<QByteArray> refusal = m_room.refusalFor(sender, nick, source)) {
            refuse(source, *refusal);
            return 0;
        }
        if (sender != 0) {
            // Its own slot, held still: a client that restarted, or whose welcome was lost.
            m_clients.FillSlot(sender, source, nick.toByteArray());
            m_room.joined(sender, true);
            text = protocol::joinAnnouncement(m_clients[sender].MyName(), sender);
            return sender;
        }
    }
    const int slot = m_clients.FindFreeSlot();
    if (slot == 0) {
        refuse(source, protocol::refusal());
        return 0;
    }
    m_clients.FillSlot(slot, source, nick.toByteArray());
    m_room.joined(slot, false);
    text = protocol::joinAnnouncement(m_clients[slot].MyName(), slot);
    return slot;
}

void Dispatcher::refuse(const protocol::Destination &source, const QByteArray &refusal)
{
    MyClients &scratch = m_clients[Clients::ScratchSlot];
    scratch.IsUsed(true);
    scratch.destination(source);
    m_port.send(scratch.destination(), refusal);
    m_port.send(scratch.destination(), protocol::closeOrder());
    m_clients.ClearSlot(Clients::ScratchSlot);
}

} // namespace relayhall

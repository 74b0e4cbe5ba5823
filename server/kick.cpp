#include "kick.h"

#include "datagramport.h"
#include "datagrams.h"

namespace relayhall {

bool kickUser(Clients &clients, protocol::DatagramPort &port, QByteArrayView name)
{
    return kickSlot(clients, port, clients.FindUsedSlotByName(name));
}

bool kickSlot(Clients &clients, protocol::DatagramPort &port, int slot)
{
    if (slot < 1 || slot > Clients::LastUserSlot || !clients[slot].IsUsed())
        return false;
    port.send(clients[slot].destination(), protocol::closeOrder());
    clients.ClearSlot(slot);
    return true;
}

} // namespace relayhall

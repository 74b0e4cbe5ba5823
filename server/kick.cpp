/*
 * Looks up the used slot, sends it the close order, then clears it, in that order because clearing
 * wipes the address.
 */
#include "kick.h"

#include "datagramport.h"
#include "datagrams.h"

namespace relayhall {

bool kickUser(Clients &clients, protocol::DatagramPort &port, QByteArrayView name)
{
    const int slot = clients.FindUsedSlotByName(name);
    if (slot == 0)
        return false;
    port.send(clients[slot].destination(), protocol::closeOrder());
    clients.ClearSlot(slot);
    return true;
}

} // namespace relayhall

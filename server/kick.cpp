#include "kick.h"

#include "datagramport.h"
#include "datagrams.h"

namespace relayhall {

bool kickUser(Clients &clients, protocol::DatagramPort &port, QByteArrayView name)
{
    const int slot = clients.FindUsedSlotByName(name);
    if (slot == 0)
        return false;
    clients.AddressSlot(slot, port);
    port.SendData(protocol::closeOrder());
    clients.ClearSlot(slot);
    return true;
}

void closeEveryUser(Clients &clients, protocol::DatagramPort &port)
{
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        if (clients[n].IsUsed()) {
            clients.AddressSlot(n, port);
            port.SendData(protocol::closeOrder());
        }
        clients.ClearSlot(n);
    }
}

} // namespace relayhall

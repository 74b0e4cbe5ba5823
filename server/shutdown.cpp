/*
 * Walks the user slots once, sending the close order to a used one before ClearSlot wipes its
 * address.
 */
#include "shutdown.h"

#include "datagramport.h"
#include "datagrams.h"

namespace relayhall {

void closeEveryUser(Clients &clients, protocol::DatagramPort &port)
{
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        if (clients[n].IsUsed()) {
            port.send(clients[n].destination(), protocol::closeOrder());
        }
        clients.ClearSlot(n);
    }
}

} // namespace relayhall

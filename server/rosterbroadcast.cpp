/*
 * Runs one tick over the user slots: gathers the names, sends them as a roster, then acts on idle
 * slots. The first idle pass sends a close order and sets AwaitingFarewell. A later pass that
 * still finds the flag clears the slot and announces the leave.
 */
#include "rosterbroadcast.h"

#include "datagramport.h"
#include "datagrams.h"
#include "idlelimit.h"
#include "relay.h"

namespace relayhall {

QList<QByteArray> runTick(Clients &clients, protocol::DatagramPort &port, ServerLog &log,
                          std::optional<qint64> limit)
{
    QList<QByteArray> names;
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        if (clients[n].IsUsed())
            names.append(clients[n].MyName());
    }
    if (names.isEmpty())
        return names;

    relayToUsers(clients, port, protocol::roster(names));

    if (limit) {
        const QDateTime now = clients.clock().now();
        for (int n = 1; n <= Clients::LastUserSlot; ++n) {
            MyClients &slot = clients[n];
            if (!slot.IsUsed())
                continue;
            if (slot.AwaitingFarewell()) {
                // The last "Close_" in case the first was lost, then what its farewell would do.
                clients.AddressSlot(n, port);
                port.SendData(protocol::closeOrder());
                const QByteArray notice = protocol::leaveNotice(slot.MyName());
                // Cleared once the notice holds the name, and before the relay, so the departed
                // user is not sent it.
                clients.ClearSlot(n);
                logAndRelay(clients, port, log, notice);
            } else if (idleMinutes(slot.Idle(), now) >= *limit) {
                clients.AddressSlot(n, port);
                port.SendData(protocol::closeOrder());
                slot.AwaitingFarewell(true);
            }
        }
    }
    return names;
}

} // namespace relayhall

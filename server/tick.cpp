/*
 * Collects the used slots' names, relays them as a roster and, with a limit, makes one idle pass.
 * A slot that reaches the limit is sent a close order and marked. StampSlot takes the mark off; a
 * slot still marked at a later pass is cleared.
 */
#include "tick.h"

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
            // Told at an earlier tick and silent since: the last "Close_", in case the first
            // was lost, then what its farewell would do.
            const bool gone = slot.AwaitingFarewell();
            // With a limit of 5, a slot at 4 minutes is skipped and one at 5 goes on; a marked
            // slot goes on whatever its count.
            if (!gone && idleMinutes(slot.Idle(), now) < *limit)
                continue;
            port.send(slot.destination(), protocol::closeOrder());
            if (!gone) {
                slot.AwaitingFarewell(true);
                continue;
            }
            const QByteArray notice = protocol::leaveNotice(slot.MyName());
            // The name must be in the notice by now, and the slot free before the relay, so only
            // the remaining users get it.
            clients.ClearSlot(n);
            logAndRelay(clients, port, log, notice);
        }
    }
    return names;
}

} // namespace relayhall

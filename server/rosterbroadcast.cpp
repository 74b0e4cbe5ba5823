#include "rosterbroadcast.h"

#include "datagramport.h"
#include "datagrams.h"
#include "idlelimit.h"

namespace relayhall {

QList<QByteArray> runTick(const Clients &clients, protocol::DatagramPort &port,
                          std::optional<qint64> limit)
{
    QList<QByteArray> names;
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        if (clients[n].IsUsed())
            names.append(clients[n].MyName());
    }
    if (names.isEmpty())
        return names;

    const QByteArray roster = protocol::roster(names);
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        if (clients[n].IsUsed()) {
            clients.AddressSlot(n, port);
            port.SendData(roster);
        }
    }

    if (limit) {
        const QDateTime now = clients.clock().now();
        for (int n = 1; n <= Clients::LastUserSlot; ++n) {
            if (clients[n].IsUsed() && idleMinutes(clients[n].Idle(), now) >= *limit) {
                clients.AddressSlot(n, port);
                port.SendData(protocol::closeOrder());
            }
        }
    }
    return names;
}

} // namespace relayhall

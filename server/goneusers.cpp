#include "goneusers.h"

#include "datagrams.h"
#include "literals.h"
#include "relay.h"

#include <algorithm>

namespace relayhall {

void GoneUsers::tick(Clients &clients, protocol::DatagramPort &port, ServerLog &log,
                     const std::vector<protocol::Destination> &refused)
{
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        Count &count = m_counts[std::size_t(n)];
        const MyClients &slot = clients[n];
        const protocol::Destination &to = slot.destination();
        const bool sameUser = count.to.address == to.address && count.to.port == to.port;
        const bool wasRefused = slot.IsUsed()
            && std::any_of(refused.begin(), refused.end(), [&](const protocol::Destination &d) {
                                    return d.address == to.address && d.port == to.port;
                                });
        count.ticks = wasRefused ? (sameUser ? count.ticks : 0) + 1 : 0;
        count.to = to;
        if (count.ticks < RefusedTicks)
            continue;
        count = {};
        const QByteArray notice = protocol::leaveNotice(slot.MyName());
        log.appendEntry(protocol::LineBreak,
                        QStringLiteral("Freed slot %1: %2:%3 is unreachable")
                            .arg(n)
                            .arg(slot.MyIP())
                            .arg(slot.MyPort()));
        clients.ClearSlot(n);
        logAndRelay(clients, port, log, notice);
    }
}

} // namespace relayhall

/*
 * Turns times and the idle text into whole minutes and runs the tick on them. The tick returns the
 * names, sends the roster and, given a limit, orders idle slots to close. It changes no slot, so
 * an idle one gets the order again at each such tick until it is stamped or cleared elsewhere.
 */
#include "timerwork.h"

#include "datagramport.h"
#include "datagrams.h"
#include "numbertext.h"

#include <cmath>

namespace relayhall {
namespace {

// Whole minutes since the epoch, seconds dropped: a count that neither a change of daylight
// saving time nor of the time zone moves.
qint64 wholeMinutes(const QDateTime &t)
{
    const qint64 seconds = t.toSecsSinceEpoch();
    // Rounds down before 1970 too, where plain division would round towards zero: -1 and -60 give
    // minute -1, -61 gives -2.
    return seconds >= 0 ? seconds / 60 : -((59 - seconds) / 60);
}

} // namespace

qint64 idleMinutes(const QDateTime &stamp, const QDateTime &now)
{
    return wholeMinutes(now) - wholeMinutes(stamp);
}

std::optional<qint64> idleLimit(const QString &text)
{
    const auto number = protocol::readNumber(text);
    if (!number)
        return std::nullopt;
    // Rounds down, so 2.5 gives 2 and -0.5 gives -1.
    return qint64(std::floor(*number));
}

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
        // Read once, so that every slot is measured against the same moment.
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

#include "timerwork.h"

#include "datagramport.h"
#include "datagrams.h"
#include "numbertext.h"

#include <cmath>

namespace relayhall {
namespace {

QDateTime toWholeMinute(const QDateTime &t)
{
    const QTime time = t.time();
    return QDateTime(t.date(), QTime(time.hour(), time.minute()), t.timeSpec());
}

} // namespace

qint64 idleMinutes(const QDateTime &stamp, const QDateTime &now)
{
    return toWholeMinute(stamp).secsTo(toWholeMinute(now)) / 60;
}

std::optional<qint64> idleLimit(const QString &text)
{
    const auto number = protocol::readNumber(text);
    if (!number)
        return std::nullopt;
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

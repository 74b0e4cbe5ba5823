#pragma once

#include "slottable.h"

#include <QList>
#include <optional>

namespace protocol {
class DatagramPort;
}

namespace relayhall {

// Whole minutes from the stamp to now, seconds dropped from both: a stamp at 10:00:59 is
// 4 minutes old at 10:04:59 and 5 at 10:05:00. Counted on the epoch's clock, so neither
// midnight nor a daylight-saving change nor a new time zone changes the count.
qint64 idleMinutes(const QDateTime &stamp, const QDateTime &now);

// The idle limit that the text of txtIdle gives: the number it reads as, taken down to a whole
// number; none when the text reads as no number.
std::optional<qint64> idleLimit(const QString &text);

// The five-second tick: the used slots' names in slot order (for the operator's list), the
// roster sent to every used slot, then, with a limit, "Close_" to every used slot idle for at
// least that many minutes. Idle slots stay used until their farewell arrives.
QList<QByteArray> runTick(const Clients &clients, protocol::DatagramPort &port,
                          std::optional<qint64> limit);

} // namespace relayhall

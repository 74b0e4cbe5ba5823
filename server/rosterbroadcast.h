#pragma once

#include "slottable.h"

#include <QList>

#include <optional>

namespace protocol {
class DatagramPort;
}

namespace relayhall {

// The five-second tick: the used slots' names in slot order (for the operator's list), the
// roster sent to every used slot, then, with a limit, "Close_" to every used slot idle for at
// least that many minutes. Idle slots stay used until their farewell arrives.
QList<QByteArray> runTick(const Clients &clients, protocol::DatagramPort &port,
                          std::optional<qint64> limit);

} // namespace relayhall

#pragma once

#include "serverlog.h"
#include "slottable.h"

#include <QList>

#include <optional>

namespace protocol {
class DatagramPort;
}

namespace relayhall {

// The five-second tick: the used slots' names in slot order (for the operator's list), the
// roster sent to every used slot, then, with a limit, "Close_" to every used slot idle for at
// least that many minutes. An idle slot stays used until its farewell arrives, or until the
// next idle pass when nothing at all has come from it by then: a client that answers no
// "Close_" is gone (crashed, unplugged), so it is told once more and cleared, and the others
// are told it has left.
QList<QByteArray> runTick(Clients &clients, protocol::DatagramPort &port, ServerLog &log,
                          std::optional<qint64> limit);

} // namespace relayhall

#pragma once

#include "slottable.h"

namespace protocol {
class DatagramPort;
}

namespace relayhall {

// The operator's kick of the first used slot with exactly that name: "Close_" to it, then the
// slot is freed. Returns false when no used slot has the name.
bool kickUser(Clients &clients, protocol::DatagramPort &port, QByteArrayView name);
// The same kick of one slot, named by its number; false when it is not used.
bool kickSlot(Clients &clients, protocol::DatagramPort &port, int slot);

} // namespace relayhall

#pragma once

#include "slottable.h"

namespace protocol {
class DatagramPort;
}

namespace relayhall {

// At shutdown every used slot is told "Close_" and freed, so no user keeps talking to nobody.
void closeEveryUser(Clients &clients, protocol::DatagramPort &port);

} // namespace relayhall

#pragma once

#include "serverlog.h"
#include "slottable.h"

namespace protocol {
class DatagramPort;
}

namespace relayhall {

// Sends the text to every used user slot, in slot order.
void relayToUsers(const Clients &clients, protocol::DatagramPort &port, const QByteArray &text);

// What the server makes public: the resulting text of each datagram it handles, and the leave
// notice of a user it clears on its own. Logged unless it is made of spaces, relayed always.
void logAndRelay(const Clients &clients, protocol::DatagramPort &port, ServerLog &log,
                 const QByteArray &text);

} // namespace relayhall

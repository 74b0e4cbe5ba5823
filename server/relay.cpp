/*
 * Sends one text to the used slots, each by its stored destination, after any log entry is
 * written. Unused slots are skipped, since a cleared slot has no address to send to.
 */
#include "relay.h"

#include "classify.h"
#include "datagramport.h"
#include "literals.h"

namespace relayhall {

void relayToUsers(const Clients &clients, protocol::DatagramPort &port, const QByteArray &text)
{
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        if (clients[n].IsUsed()) {
            port.send(clients[n].destination(), text);
        }
    }
}

void logAndRelay(const Clients &clients, protocol::DatagramPort &port, ServerLog &log,
                 const QByteArray &text)
{
    if (!protocol::isMadeOfSpaces(text))
        log.appendDatagram(protocol::LineBreak, text);
    relayToUsers(clients, port, text);
}

} // namespace relayhall

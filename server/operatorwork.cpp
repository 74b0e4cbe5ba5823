/*
 * Applies the idle text rule and closes users, one by name or all at once. Each close calls
 * AddressSlot for the slot, then SendData, and clears the slot last.
 */
#include "operatorwork.h"

#include "datagramport.h"
#include "datagrams.h"
#include "numbertext.h"

namespace relayhall {

IdleText applyIdleTextRule(const QString &text)
{
    IdleText result { text, false };
    auto number = protocol::readNumber(text);
    if (!number) {
        result.text = QStringLiteral("5");
        number = 5;
    }
    // The default 5 passes here and keeps the limit on; 0.5 does not, so the text becomes "0" and
    // the limit goes off.
    if (*number < 1)
        result = { QStringLiteral("0"), true };
    return result;
}

bool kickUser(Clients &clients, protocol::DatagramPort &port, QByteArrayView name)
{
    const int slot = clients.FindUsedSlotByName(name);
    if (slot == 0)
        return false;
    clients.AddressSlot(slot, port);
    port.SendData(protocol::closeOrder());
    clients.ClearSlot(slot);
    return true;
}

void closeEveryUser(Clients &clients, protocol::DatagramPort &port)
{
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        if (clients[n].IsUsed()) {
            clients.AddressSlot(n, port);
            port.SendData(protocol::closeOrder());
        }
        clients.ClearSlot(n);
    }
}

} // namespace relayhall

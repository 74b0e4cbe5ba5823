#include "slottable.h"

namespace relayhall {

const Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

Clients::Clients(const Clock &clock)
    : m_clock(&clock)
{ }

int Clients::FindSlotByAddress(quint32 address, int port) const
{
    for (int n = 1; n <= LastUserSlot; ++n) {
        const protocol::Destination &to = m_slots[n].destination();
        if (to.port == port && to.address == address)
            return n;
    }
    return 0;
}

int Clients::FindSlotByAddressAndName(quint32 address, int port, QByteArrayView name) const
{
    for (int n = 1; n <= LastUserSlot; ++n) {
        const protocol::Destination &to = m_slots[n].destination();
        if (to.port == port && to.address == address && m_slots[n].MyName() == name)
            return n;
    }
    return 0;
}

int Clients::FindSlotByName(QByteArrayView name) const
{
    // IsUsed is not tested here, so an empty name can match a cleared slot.
    for (int n = 1; n <= LastUserSlot; ++n) {
        if (m_slots[n].MyName() == name)
            return n;
    }
    return 0;
}

int Clients::FindUsedSlotByName(QByteArrayView name) const
{
    for (int n = 1; n <= LastUserSlot; ++n) {
        if (m_slots[n].IsUsed() && m_slots[n].MyName() == name)
            return n;
    }
    return 0;
}

int Clients::FindFreeSlot() const
{
    for (int n = 1; n <= LastUserSlot; ++n) {
        if (!m_slots[n].IsUsed())
            return n;
    }
    return 0;
}

void Clients::FillSlot(int slot, const protocol::Destination &source, const QByteArray &name)
{
    MyClients &c = m_slots[std::size_t(slot)];
    c.IsUsed(true);
    c.destination(source);
    c.Idle(m_clock->now());
    c.Joined(c.Idle());
    c.AwaitingFarewell(false);
    c.MyName(name);
    changed(slot);
}

void Clients::StampSlot(int slot)
{
    MyClients &c = m_slots[std::size_t(slot)];
    c.Idle(m_clock->now());
    if (c.AwaitingFarewell()) {
        c.AwaitingFarewell(false);
        changed(slot);
    }
}

void Clients::ClearSlot(int slot)
{
    MyClients &c = m_slots[std::size_t(slot)];
    c.destination({});
    c.MyName(QByteArray());
    c.Idle(QDateTime());
    c.Joined(QDateTime());
    c.AwaitingFarewell(false);
    c.IsUsed(false);
    changed(slot);
}

} // namespace relayhall

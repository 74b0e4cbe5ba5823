#include "slottable.h"

#include "datagramport.h"

namespace relayhall {

const Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

Clients::Clients(const Clock &clock)
    : m_clock(clock)
{ }

int Clients::FindSlotByAddress(const QString &address, int port) const
{
    for (int n = 1; n <= LastUserSlot; ++n) {
        if (m_slots[n].MyPort() == port && m_slots[n].MyIP() == address)
            return n;
    }
    return 0;
}

int Clients::FindSlotByAddressAndName(const QString &address, int port, QByteArrayView name) const
{
    for (int n = 1; n <= LastUserSlot; ++n) {
        if (m_slots[n].MyPort() == port && m_slots[n].MyName() == name
            && m_slots[n].MyIP() == address)
            return n;
    }
    return 0;
}

int Clients::FindSlotByName(QByteArrayView name) const
{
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

void Clients::FillSlot(int slot, const QString &address, int port, const QByteArray &name,
                       const QString &serverAddress)
{
    MyClients &c = m_slots[std::size_t(slot)];
    c.IsUsed(true);
    c.MyIP(address);
    c.MyPort(port);
    c.MyServerIP(serverAddress);
    c.Idle(m_clock.now());
    c.AwaitingFarewell(false);
    c.MyName(name);
}

void Clients::StampSlot(int slot)
{
    MyClients &c = m_slots[std::size_t(slot)];
    c.Idle(m_clock.now());
    c.AwaitingFarewell(false);
}

void Clients::AddressSlot(int slot, protocol::DatagramPort &port) const
{
    const MyClients &c = m_slots[std::size_t(slot)];
    port.setRemoteHost(c.MyIP());
    port.setRemotePort(c.MyPort());
    port.setSendingAddress(c.MyServerIP());
}

void Clients::ClearSlot(int slot)
{
    MyClients &c = m_slots[std::size_t(slot)];
    c.MyIP(QString());
    c.MyServerIP(QString());
    c.MyPort(0);
    c.MyName(QByteArray());
    c.Idle(QDateTime());
    c.AwaitingFarewell(false);
    c.IsUsed(false);
}

} // namespace relayhall

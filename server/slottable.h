#pragma once

#include "clock.h"
#include "destination.h"
#include "literals.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>

namespace relayhall {

// One user slot. A slot that is not in use holds an empty MyIP, 0 in MyPort and an empty MyName.
// Nicks are not unique: two used slots may hold the same name, even the same address and port.
class MyClients
{
public:
    const QByteArray &MyName() const { return m_name; }
    void MyName(const QByteArray &strValue) { m_name = strValue; }
    int MyPort() const { return m_to.port; }
    void MyPort(int intValue) { m_to.port = quint16(intValue); }
    QString MyIP() const { return textOf(m_to.address); }
    void MyIP(const QString &strValue) { m_to.address = valueOf(strValue); }
    // The server's own address that the join reached; every send to the slot leaves from it,
    // since the user's client hears only the address it sends to. Empty: the system's choice.
    QString MyServerIP() const { return textOf(m_to.from); }
    void MyServerIP(const QString &strValue) { m_to.from = valueOf(strValue); }
    // The three above as every send to the slot uses them, kept parsed.
    const protocol::Destination &destination() const { return m_to; }
    void destination(const protocol::Destination &value) { m_to = value; }
    bool IsUsed() const { return m_used; }
    void IsUsed(bool bolValue) { m_used = bolValue; }
    // When the slot was filled or last heard from: a date and time, so that idle time is right
    // across midnight.
    const QDateTime &Idle() const { return m_idle; }
    void Idle(const QDateTime &value) { m_idle = value; }
    // When the slot was filled in this run: an operator's "joined for". Invalid for a user an
    // earlier run took in.
    const QDateTime &Joined() const { return m_joined; }
    void Joined(const QDateTime &value) { m_joined = value; }
    // Told "Close_" by the idle limit, and nothing heard from it since.
    bool AwaitingFarewell() const { return m_awaitingFarewell; }
    void AwaitingFarewell(bool value) { m_awaitingFarewell = value; }

private:
    static QString textOf(quint32 address)
    {
        return address != 0 ? protocol::dottedIPv4(address) : QString();
    }
    static quint32 valueOf(const QString &text) { return protocol::parseIPv4(text).value_or(0); }

    QByteArray m_name;
    protocol::Destination m_to; // port 0..65535: a join from any source port is served
    bool m_used = false;
    QDateTime m_idle;
    QDateTime m_joined;
    bool m_awaitingFarewell = false;
};

// Told of the changes to slots 1 to 15 that a record of the table kept elsewhere must follow
// at once: a slot filled or cleared, and a slot told "Close_" by the idle limit that is heard
// from again. A plain stamp is not told; a keeper takes the stamps when it likes.
class SlotWatcher
{
public:
    virtual ~SlotWatcher() = default;
    virtual void slotChanged(int slot) = 0;
};

// The table of slots 1 to 16. Slots 1 to 15 hold users; slot 16 never does: it is the scratch
// record for a sender refused while 1 to 15 are all in use, and is empty again afterwards.
// Every search walks upwards and returns the first match (0 for none), so ties go to the lowest.
class Clients
{
public:
    static constexpr int ScratchSlot = 16;
    static constexpr int LastUserSlot = protocol::UserSlots;

    Clients()
        : Clients(systemClock())
    { }
    explicit Clients(const Clock &clock);

    MyClients &operator[](int slot) { return m_slots[std::size_t(slot)]; }
    const MyClients &operator[](int slot) const { return m_slots[std::size_t(slot)]; }

    // Addresses in host byte order.
    int FindSlotByAddress(quint32 address, int port) const;
    // A farewell's lookup: the slot that the sender's own join filled under that name.
    int FindSlotByAddressAndName(quint32 address, int port, QByteArrayView name) const;
    int FindSlotByName(QByteArrayView name) const;
    int FindUsedSlotByName(QByteArrayView name) const;
    int FindFreeSlot() const;

    // source: where the join came from, and the server's address it reached.
    void FillSlot(int slot, const protocol::Destination &source, const QByteArray &name);
    void StampSlot(int slot);
    void ClearSlot(int slot);

    const Clock &clock() const { return *m_clock; }
    // One watcher at most; nullptr for none. A copy of the table has none.
    void watch(SlotWatcher *watcher) { m_watcher.watcher = watcher; }

private:
    void changed(int slot)
    {
        if (m_watcher.watcher != nullptr && slot <= LastUserSlot)
            m_watcher.watcher->slotChanged(slot);
    }

    struct Watcher
    {
        SlotWatcher *watcher = nullptr;
        Watcher() = default;
        Watcher(const Watcher &) { }
        Watcher &operator=(const Watcher &) { return *this; }
    };

    const Clock *m_clock;
    Watcher m_watcher;
    std::array<MyClients, ScratchSlot + 1> m_slots {}; // index 0 unused
};

} // namespace relayhall

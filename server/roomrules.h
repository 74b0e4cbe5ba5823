#pragma once

#include "classify.h"
#include "destination.h"
#include "earlierframe.h"
#include "serverlog.h"
#include "slottable.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <iterator>
#include <optional>
#include <vector>

namespace protocol {
class DatagramPort;
}

namespace relayhall {

// The rules an operator can turn on for the room, each off by default. With all of them off the
// server does exactly what the protocol says; with any of them on, what a rule holds back is
// answered only with plain lines and the orders every client already handles.
struct RoomRules
{
    // Nothing from an address and port without a slot is relayed or logged as a line, but a
    // join request; the log counts what was held back.
    bool membersOnly = false;
    // A user's chat line must begin with that user's own nick and ": " (its own leave notice
    // passes too); a source without a slot, having no nick, has none of its lines relayed.
    // "Drop_" and "Color_" keep the guard's rules.
    bool namesOwned = false;
    // A join with a nick a user already has, or one no nick may be (nickProblem), is refused;
    // a join from the address and port of a held slot takes that slot again.
    bool oneNickOneUser = false;
    // At most this many datagrams a user per FloodInterval are relayed; 0: no limit.
    int floodLimit = 0;
    // A user who has just joined is sent, after the join announcement, the last so many chat
    // lines of users (at most MostEarlierLines) in the earlier-lines frame; 0: none are kept.
    // It holds nothing back, so it is none of any().
    int catchUp = 0;

    bool any() const { return membersOnly || namesOwned || oneNickOneUser || floodLimit > 0; }
    friend bool operator==(const RoomRules &, const RoomRules &) = default;
};

// The flood limit's window, the same as the roster's tick, and the least time between two plain
// lines telling a user why a line was held, and between two log entries about one sender.
inline constexpr qint64 FloodIntervalMs = 5000;
inline constexpr qint64 NoticeIntervalMs = 5000;
// The flood limit at most: 2,000 lines a second, for the ring of times each slot keeps.
inline constexpr int MaxFloodLimit = 10000;
// The longest nick one nick, one user lets in: a roster of fifteen such nicks fits one
// datagram with room to spare, and a list shows it whole.
inline constexpr int MaxRuledNickLength = 64;

// Each rule as the operator's console and the saved state know it, in this order: its name (as
// relayhallctl and the options name it), its value as a number (a switch: 0 off, 1 on; a
// number: 0 off, or 1 to most) and how to read and set it. One more rule is one more row.
struct RoomRuleField
{
    const char *name;
    int most; // 1: a switch
    int (*get)(const RoomRules &);
    void (*set)(RoomRules &, int);
};
inline constexpr RoomRuleField RoomRuleFields[] = {
    { "members-only", 1, [](const RoomRules &r) { return int(r.membersOnly); },
      [](RoomRules &r, int v) { r.membersOnly = v != 0; } },
    { "names-owned", 1, [](const RoomRules &r) { return int(r.namesOwned); },
      [](RoomRules &r, int v) { r.namesOwned = v != 0; } },
    { "one-nick", 1, [](const RoomRules &r) { return int(r.oneNickOneUser); },
      [](RoomRules &r, int v) { r.oneNickOneUser = v != 0; } },
    { "flood-limit", MaxFloodLimit, [](const RoomRules &r) { return r.floodLimit; },
      [](RoomRules &r, int v) { r.floodLimit = v; } },
    { "catch-up", protocol::MostEarlierLines, [](const RoomRules &r) { return r.catchUp; },
      [](RoomRules &r, int v) { r.catchUp = v; } },
};
inline constexpr int RoomRuleCount = int(std::size(RoomRuleFields));
// The row of that name; none when no rule has it.
const RoomRuleField *roomRuleField(QStringView name);

// The rules as the log, --help and a status report name them: "members only, names owned, one
// nick one user, flood limit 10 lines per 5 s, catch-up 20 lines", or "none".
QString describeRules(const RoomRules &rules);
// One log entry for each rule that differs between the two: "Room rule: members only is on".
QStringList ruleChanges(const RoomRules &before, const RoomRules &after);

// Why a nick may not join while one nick, one user is on; none when it may. Refused: the empty
// nick; one longer than MaxRuledNickLength bytes; one holding ";" (it would split the roster),
// a line break or another control character; one that begins with "_" (the server's own drop
// lookup takes "Drop_x" for the user "_x", while the client "x" leaves too); one that begins
// with a command's prefix ("Connect_", "Bye_", "Drop_", "Color_", "User_": every line of its
// user would be that command, or a roster to every client); one holding ": " (its user could
// write a line that reads as another's).
std::optional<QString> nickProblem(QByteArrayView nick);

// The rules at work beside the dispatcher: what each used slot has been told and held back, and
// the strangers lately held back. Everything it keeps is of fixed size: a line costs the same
// whatever the traffic, and a stranger's flood of sources reuses a few entries.
class RoomKeeper
{
public:
    RoomKeeper(Clients &clients, protocol::DatagramPort &port, ServerLog &log);

    const RoomRules &rules() const { return m_rules; }
    // Logs one entry for each rule changed.
    void setRules(const RoomRules &rules);

    // Whether the datagram goes on to the dispatcher's usual work. sender: the slot of its
    // source (0: none), already stamped. A datagram held back here is answered (a plain line to
    // the sender, at most one each NoticeIntervalMs for each reason) and counted in the log.
    bool admit(int sender, const protocol::ServerDatagram &kind, QByteArrayView text,
               const protocol::Destination &source)
    {
        if (!m_rules.any() && m_mutes == 0)
            return true;
        return admitRuled(sender, kind, text, source);
    }
    // With one nick, one user: the refusal for this join, or none. own: the slot the source
    // holds (0: none).
    std::optional<QByteArray> refusalFor(int own, QByteArrayView nick,
                                         const protocol::Destination &source);
    // A join filled this slot: a new user's starts afresh, a rejoin into its own slot keeps its
    // mute.
    void joined(int slot, bool rejoin);

    // The operator's mute or unmute of every used slot with that name: the user is told in a
    // plain line, the log in one entry. False when no used slot has the name.
    bool mute(QByteArrayView name, bool muted);
    // The used slots' muted names, in slot order.
    QList<QByteArray> mutedNames() const;
    bool isMuted(int slot) const { return m_slots[std::size_t(slot)].muted; }

    // At the tick: what was held back since a source's last entry goes into the log.
    void flushHeld();

    // A datagram admitted and relayed as it came (a Relay) from the slot sender: with the
    // catch-up on, a chat line of that user's (its nick, then ": ") is kept, the oldest kept
    // making room.
    void relayed(int sender, const QByteArray &text)
    {
        if (m_rules.catchUp > 0 && sender != 0)
            keep(sender, text);
    }
    // The kept lines, framed, to the slot's user alone; nothing when none are kept.
    void sendCatchUp(int slot);
    int keptLines() const { return m_keptCount; }

private:
    enum Reason { NotOwnName = 1, Flood, Muted, Reasons };
    struct Throttle
    {
        qint64 loggedAt = 0; // 0: nothing logged yet
        int held = 0; // held since the last entry
    };
    struct SlotState
    {
        bool muted = false;
        // The times of the last floodLimit lines relayed, a ring whose next entry is the oldest;
        // 0 for none yet.
        std::vector<qint64> floodTimes;
        int floodNext = 0;
        std::array<qint64, Reasons> toldAt {};
        std::array<Throttle, Reasons> logged {};
    };
    struct StrangerLog
    {
        Throttle count;
        QByteArray last; // the start of the last datagram held, or the last nick refused
        QString why;
    };
    struct StrangerState
    {
        quint32 address = 0;
        quint16 port = 0;
        qint64 lastSeen = 0; // 0: a free entry
        StrangerLog held;
        StrangerLog refused;
    };

    struct Kept
    {
        QByteArray text;
        qint64 at = 0;
    };
    void keep(int sender, const QByteArray &text);
    void resizeKept(int lines);

    bool admitRuled(int sender, const protocol::ServerDatagram &kind, QByteArrayView text,
                    const protocol::Destination &source);
    bool hold(int slot, Reason reason, qint64 at);
    void logHeld(int slot, Reason reason, qint64 at);
    StrangerState &strangerAt(const protocol::Destination &source);
    void holdStranger(QByteArrayView text, const protocol::Destination &source, qint64 at,
                      bool tellWhy);
    void logStranger(StrangerState &s, bool refusals, qint64 at);
    void flushStranger(StrangerState &s);
    void tell(int slot, const QByteArray &line);
    QString who(int slot) const;
    qint64 now() const;
    void logEntry(const QString &entry);

    Clients &m_clients;
    protocol::DatagramPort &m_port;
    ServerLog &m_log;
    RoomRules m_rules;
    int m_mutes = 0; // muted slots, used or not: none keeps a rule-less line on its fast road
    std::array<SlotState, Clients::ScratchSlot + 1> m_slots {};
    std::array<StrangerState, 32> m_strangers {};
    // The last catchUp chat lines, a ring whose next entry is the oldest once it is full.
    std::array<Kept, protocol::MostEarlierLines> m_kept {};
    int m_keptNext = 0;
    int m_keptCount = 0;
};

} // namespace relayhall

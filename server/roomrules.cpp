#include "roomrules.h"

#include "codepage.h"
#include "datagramport.h"
#include "literals.h"
#include "strangername.h"

#include <QTimeZone>

#include <algorithm>
#include <cstring>

namespace relayhall {
namespace {

// How much of a stranger's text or nick the log shows.
constexpr qsizetype ShownLength = 60;

QString shown(QByteArrayView text)
{
    return text::isolatedName(protocol::decode(text.first(std::min(text.size(), ShownLength * 2))),
                              ShownLength);
}

QString endpoint(const protocol::Destination &source)
{
    return protocol::dottedIPv4(source.address) + u':' + QString::number(source.port);
}

bool isOwnLine(QByteArrayView text, QByteArrayView nick)
{
    if (text.startsWith(nick) && text.sliced(nick.size()).startsWith(protocol::ChatSeparator))
        return true;
    // The user's own leave notice, which a client sends before its farewell.
    return text.size() == nick.size() + protocol::LeaveSuffix.size() && text.startsWith(nick)
        && text.endsWith(protocol::LeaveSuffix);
}

QByteArray notice(int reason, int floodLimit)
{
    switch (reason) {
    case 1: // NotOwnName
        return QByteArrayLiteral(
            "Not relayed: on this server a line must begin with your own nick and \": \".");
    case 2:
        return "Not relayed: on this server a user sends at most " + QByteArray::number(floodLimit)
            + " lines in 5 seconds.";
    default:
        return QByteArrayLiteral("Not relayed: the operator has muted you.");
    }
}

QString holdReason(int reason, QByteArrayView nick)
{
    switch (reason) {
    case 1:
        return QStringLiteral("not begun with \"%1: \"").arg(shown(nick));
    case 2:
        return QStringLiteral("over the flood limit");
    default:
        return QStringLiteral("muted");
    }
}

// "a line" or "3 lines".
QString amount(int count, const char *one, const char *many)
{
    return count == 1 ? QString::fromLatin1(one)
                      : QStringLiteral("%1 %2").arg(count).arg(QLatin1StringView(many));
}

// After an earlier entry about the same sender, an entry counts what came since.
QString since(bool earlier)
{
    return earlier ? QStringLiteral(" since the last entry") : QString();
}

} // namespace

const RoomRuleField *roomRuleField(QStringView name)
{
    for (const RoomRuleField &field : RoomRuleFields) {
        if (name == QLatin1StringView(field.name))
            return &field;
    }
    return nullptr;
}

QString describeRules(const RoomRules &rules)
{
    QStringList on;
    if (rules.membersOnly)
        on.append(QStringLiteral("members only"));
    if (rules.namesOwned)
        on.append(QStringLiteral("names owned"));
    if (rules.oneNickOneUser)
        on.append(QStringLiteral("one nick one user"));
    if (rules.floodLimit > 0)
        on.append(QStringLiteral("flood limit %1 lines per 5 s").arg(rules.floodLimit));
    if (rules.catchUp > 0)
        on.append(QStringLiteral("catch-up %1 lines").arg(rules.catchUp));
    return on.isEmpty() ? QStringLiteral("none") : on.join(QStringLiteral(", "));
}

QStringList ruleChanges(const RoomRules &before, const RoomRules &after)
{
    QStringList entries;
    const auto onOff = [&](bool was, bool is, const char *name) {
        if (was != is)
            entries.append(QStringLiteral("Room rule: %1 is %2")
                               .arg(QLatin1StringView(name), is ? u"on" : u"off"));
    };
    onOff(before.membersOnly, after.membersOnly, "members only");
    onOff(before.namesOwned, after.namesOwned, "names owned");
    onOff(before.oneNickOneUser, after.oneNickOneUser, "one nick, one user");
    if (before.floodLimit != after.floodLimit) {
        entries.append(after.floodLimit > 0
                           ? QStringLiteral("Room rule: flood limit is %1 lines per 5 seconds")
                                 .arg(after.floodLimit)
                           : QStringLiteral("Room rule: flood limit is off"));
    }
    if (before.catchUp != after.catchUp) {
        entries.append(after.catchUp > 0
                           ? QStringLiteral("Room rule: catch-up is the last %1 lines to a user "
                                            "who joins")
                                 .arg(after.catchUp)
                           : QStringLiteral("Room rule: catch-up is off"));
    }
    return entries;
}

std::optional<QString> nickProblem(QByteArrayView nick)
{
    if (nick.isEmpty())
        return QStringLiteral("it is empty");
    if (nick.size() > MaxRuledNickLength)
        return QStringLiteral("it is longer than %1 characters").arg(MaxRuledNickLength);
    for (const char c : nick) {
        if (c == ';')
            return QStringLiteral("it holds \";\"");
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return QStringLiteral("it holds a line break or another control character");
    }
    if (nick.startsWith('_'))
        return QStringLiteral("it begins with \"_\"");
    for (const QByteArrayView prefix :
         { protocol::JoinPrefix, protocol::FarewellPrefix, protocol::DropPrefix,
           protocol::ColorPrefix, protocol::RosterPrefix }) {
        if (nick.startsWith(prefix))
            return QStringLiteral("it begins with the command \"%1\"")
                .arg(QLatin1StringView(prefix));
    }
    if (nick.contains(protocol::ChatSeparator))
        return QStringLiteral("it holds \": \"");
    return std::nullopt;
}

RoomKeeper::RoomKeeper(Clients &clients, protocol::DatagramPort &port, ServerLog &log)
    : m_clients(clients)
    , m_port(port)
    , m_log(log)
{ }

void RoomKeeper::setRules(const RoomRules &rules)
{
    for (const QString &entry : ruleChanges(m_rules, rules))
        logEntry(entry);
    if (rules.floodLimit != m_rules.floodLimit) {
        for (SlotState &slot : m_slots) {
            slot.floodTimes.assign(std::size_t(std::max(rules.floodLimit, 0)), 0);
            slot.floodNext = 0;
        }
    }
    if (rules.catchUp != m_rules.catchUp)
        resizeKept(std::clamp(rules.catchUp, 0, protocol::MostEarlierLines));
    m_rules = rules;
    m_rules.catchUp = std::clamp(rules.catchUp, 0, protocol::MostEarlierLines);
}

void RoomKeeper::resizeKept(int lines)
{
    // The newest lines stay, as many as the new size holds; a rule turned off keeps none.
    const int size = std::max(m_rules.catchUp, 1);
    const int kept = std::min(m_keptCount, lines);
    std::array<Kept, protocol::MostEarlierLines> newest {};
    for (int n = 0; n < kept; ++n) {
        const int from = ((m_keptNext - kept + n) % size + size) % size;
        newest[std::size_t(n)] = std::move(m_kept[std::size_t(from)]);
    }
    m_kept = std::move(newest);
    m_keptCount = kept;
    m_keptNext = lines > 0 ? kept % lines : 0;
}

void RoomKeeper::keep(int sender, const QByteArray &text)
{
    const QByteArray &nick = m_clients[sender].MyName();
    if (!text.startsWith(nick) || !text.sliced(nick.size()).startsWith(protocol::ChatSeparator))
        return; // not a chat line of its sender's: a notice, an order's look-alike, another's
    // A copy of the bytes: the datagram's buffer is the next datagram's. The slot's own buffer
    // is reused, so a kept line costs no allocation once the ring has held one as long.
    Kept &slot = m_kept[std::size_t(m_keptNext)];
    slot.text.resize(text.size());
    std::memcpy(slot.text.data(), text.constData(), std::size_t(text.size()));
    slot.at = m_clients[sender].Idle().toMSecsSinceEpoch(); // stamped just now
    m_keptNext = (m_keptNext + 1) % m_rules.catchUp;
    m_keptCount = std::min(m_keptCount + 1, m_rules.catchUp);
}

void RoomKeeper::sendCatchUp(int slot)
{
    if (m_rules.catchUp == 0 || m_keptCount == 0)
        return;
    QList<QByteArray> lines;
    lines.reserve(m_keptCount);
    const int size = m_rules.catchUp;
    const int oldest = m_keptCount < size ? 0 : m_keptNext;
    for (int n = 0; n < m_keptCount; ++n)
        lines.append(m_kept[std::size_t((oldest + n) % size)].text);
    const qint64 first = m_kept[std::size_t(oldest)].at;
    const qint64 last = m_kept[std::size_t((oldest + m_keptCount - 1) % size)].at;
    const QDateTime lastAt = QDateTime::fromMSecsSinceEpoch(last, QTimeZone::utc());
    const protocol::Destination &to = m_clients[slot].destination();
    m_port.send(to,
                protocol::earlierOpening(m_keptCount,
                                         QDateTime::fromMSecsSinceEpoch(first, QTimeZone::utc()),
                                         lastAt, lastAt.toLocalTime().offsetFromUtc()));
    for (const QByteArray &line : lines)
        m_port.send(to, line);
    m_port.send(to, protocol::earlierClosing(lines));
}

qint64 RoomKeeper::now() const
{
    return m_clients.clock().now().toMSecsSinceEpoch();
}

void RoomKeeper::logEntry(const QString &entry)
{
    m_log.appendEntry(protocol::LineBreak, entry);
}

QString RoomKeeper::who(int slot) const
{
    return QStringLiteral("%1 (User#%2)").arg(shown(m_clients[slot].MyName())).arg(slot);
}

void RoomKeeper::tell(int slot, const QByteArray &line)
{
    m_port.send(m_clients[slot].destination(), line);
}

bool RoomKeeper::admitRuled(int sender, const protocol::ServerDatagram &kind, QByteArrayView text,
                            const protocol::Destination &source)
{
    using protocol::ServerKind;
    if (kind.kind == ServerKind::Join)
        return true; // a join's rules are the join's own
    if (sender == 0) {
        // A source without a slot has no nick of its own to begin a line with: names owned
        // holds its lines too, and tells it why; members only holds everything, silently.
        if (m_rules.membersOnly) {
            holdStranger(text, source, now(), false);
            return false;
        }
        if (m_rules.namesOwned && kind.kind != ServerKind::Drop && kind.kind != ServerKind::Color) {
            holdStranger(text, source, now(), true);
            return false;
        }
        return true;
    }
    const MyClients &slot = m_clients[sender];
    // A user's own farewell always goes through: a muted or flooding user may still leave.
    if (kind.kind == ServerKind::Farewell && kind.name == slot.MyName())
        return true;
    SlotState &state = m_slots[std::size_t(sender)];
    const qint64 at = slot.Idle().toMSecsSinceEpoch(); // stamped just now
    if (state.muted)
        return hold(sender, Muted, at);
    if (m_rules.floodLimit > 0) {
        // The times of the last floodLimit lines relayed, oldest next: one more is relayed when
        // the oldest is five seconds old.
        qint64 &oldest = state.floodTimes[std::size_t(state.floodNext)];
        if (oldest != 0 && at - oldest < FloodIntervalMs)
            return hold(sender, Flood, at);
        oldest = at;
        state.floodNext = (state.floodNext + 1) % m_rules.floodLimit;
    }
    if (m_rules.namesOwned && kind.kind != ServerKind::Drop && kind.kind != ServerKind::Color
        && !isOwnLine(text, slot.MyName()))
        return hold(sender, NotOwnName, at);
    return true;
}

bool RoomKeeper::hold(int slot, Reason reason, qint64 at)
{
    SlotState &state = m_slots[std::size_t(slot)];
    qint64 &told = state.toldAt[reason];
    if (told == 0 || at - told >= NoticeIntervalMs) {
        told = at;
        tell(slot, notice(reason, m_rules.floodLimit));
    }
    Throttle &logged = state.logged[reason];
    ++logged.held;
    if (logged.loggedAt == 0 || at - logged.loggedAt >= NoticeIntervalMs)
        logHeld(slot, reason, at);
    return false;
}

void RoomKeeper::logHeld(int slot, Reason reason, qint64 at)
{
    Throttle &logged = m_slots[std::size_t(slot)].logged[reason];
    // "Held back a line from ann (User#1): muted", or "Held back 3 lines from ann (User#1)
    // since the last entry: muted"
    logEntry(QStringLiteral("Held back %1 from %2%3: %4")
                 .arg(amount(logged.held, "a line", "lines"), who(slot),
                      since(logged.loggedAt != 0), holdReason(reason, m_clients[slot].MyName())));
    logged.loggedAt = at;
    logged.held = 0;
}

RoomKeeper::StrangerState &RoomKeeper::strangerAt(const protocol::Destination &source)
{
    StrangerState *oldest = &m_strangers[0];
    for (StrangerState &s : m_strangers) {
        if (s.address == source.address && s.port == source.port && s.lastSeen != 0)
            return s;
        if (s.lastSeen < oldest->lastSeen)
            oldest = &s;
    }
    // A source not seen lately takes the entry heard from longest ago; what that one held
    // since its last entry is logged first.
    flushStranger(*oldest);
    *oldest = StrangerState();
    oldest->address = source.address;
    oldest->port = source.port;
    return *oldest;
}

void RoomKeeper::holdStranger(QByteArrayView text, const protocol::Destination &source, qint64 at,
                              bool tellWhy)
{
    StrangerState &s = strangerAt(source);
    s.lastSeen = at;
    s.held.last = text.first(std::min(text.size(), ShownLength * 2)).toByteArray();
    ++s.held.count.held;
    if (s.held.count.loggedAt == 0 || at - s.held.count.loggedAt >= NoticeIntervalMs) {
        if (tellWhy)
            m_port.send(source, notice(NotOwnName, 0));
        logStranger(s, false, at);
    }
}

void RoomKeeper::logStranger(StrangerState &s, bool refusals, qint64 at)
{
    StrangerLog &log = refusals ? s.refused : s.held;
    if (log.count.held == 0)
        return;
    const protocol::Destination source { s.address, s.port, 0 };
    const bool earlier = log.count.loggedAt != 0;
    if (!refusals) {
        // "Held back a datagram from 10.0.0.9:9001, which holds no slot: hi", or "Held back 4
        // datagrams from 10.0.0.9:9001, which holds no slot, since the last entry; the last: hi"
        logEntry(QStringLiteral("Held back %1 from %2, which holds no slot%3%4")
                     .arg(amount(log.count.held, "a datagram", "datagrams"), endpoint(source),
                          earlier ? QStringLiteral(", since the last entry; the last: ")
                                  : QStringLiteral(": "),
                          shown(log.last)));
    } else {
        logEntry(QStringLiteral("Refused %1 from %2%3 as %4: %5")
                     .arg(amount(log.count.held, "a join", "joins"), endpoint(source),
                          earlier ? QStringLiteral(" since the last entry; the last") : QString(),
                          shown(log.last), log.why));
    }
    log.count.loggedAt = at;
    log.count.held = 0;
}

void RoomKeeper::flushStranger(StrangerState &s)
{
    if (s.lastSeen == 0)
        return;
    const qint64 at = now();
    logStranger(s, false, at);
    logStranger(s, true, at);
}

std::optional<QByteArray> RoomKeeper::refusalFor(int own, QByteArrayView nick,
                                                 const protocol::Destination &source)
{
    if (!m_rules.oneNickOneUser)
        return std::nullopt;
    QString why;
    QByteArray refusal;
    if (const std::optional<QString> problem = nickProblem(nick)) {
        why = *problem;
        refusal = "Could not allow you to connect.  That nick cannot be used here: "
            + protocol::encode(*problem) + '.';
    } else {
        // The slot's own user joining again under its nick is no other user.
        int other = 0;
        for (int n = 1; n <= Clients::LastUserSlot && other == 0; ++n) {
            if (n != own && m_clients[n].IsUsed() && m_clients[n].MyName() == nick)
                other = n;
        }
        if (other == 0)
            return std::nullopt;
        why = QStringLiteral("that nick is taken");
        refusal = QByteArrayLiteral("Could not allow you to connect.  That nick is taken.");
    }
    const qint64 at = now();
    StrangerState &s = strangerAt(source);
    s.lastSeen = at;
    s.refused.last = nick.first(std::min(nick.size(), ShownLength * 2)).toByteArray();
    s.refused.why = why;
    ++s.refused.count.held;
    if (s.refused.count.loggedAt == 0 || at - s.refused.count.loggedAt >= NoticeIntervalMs)
        logStranger(s, true, at);
    return refusal;
}

void RoomKeeper::joined(int slot, bool rejoin)
{
    if (rejoin)
        return;
    SlotState &state = m_slots[std::size_t(slot)];
    if (state.muted)
        --m_mutes;
    state.muted = false;
    std::fill(state.floodTimes.begin(), state.floodTimes.end(), 0);
    state.floodNext = 0;
    state.toldAt = {};
    state.logged = {};
}

bool RoomKeeper::mute(QByteArrayView name, bool muted)
{
    bool found = false;
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        if (!m_clients[n].IsUsed() || m_clients[n].MyName() != name)
            continue;
        found = true;
        SlotState &state = m_slots[std::size_t(n)];
        if (state.muted == muted)
            continue;
        state.muted = muted;
        m_mutes += muted ? 1 : -1;
        state.toldAt[Muted] = muted ? now() : 0;
        tell(n,
             muted ? QByteArrayLiteral("The operator has muted you: your lines are not relayed.")
                   : QByteArrayLiteral("The operator has unmuted you: your lines are relayed "
                                       "again."));
        logEntry((muted ? QStringLiteral("Muted %1") : QStringLiteral("Unmuted %1")).arg(who(n)));
    }
    return found;
}

QList<QByteArray> RoomKeeper::mutedNames() const
{
    QList<QByteArray> names;
    if (m_mutes == 0)
        return names;
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        if (m_clients[n].IsUsed() && m_slots[std::size_t(n)].muted)
            names.append(m_clients[n].MyName());
    }
    return names;
}

void RoomKeeper::flushHeld()
{
    const qint64 at = now();
    for (int n = 1; n <= Clients::LastUserSlot; ++n) {
        SlotState &state = m_slots[std::size_t(n)];
        for (int reason = 0; reason < Reasons; ++reason) {
            Throttle &logged = state.logged[std::size_t(reason)];
            if (logged.held == 0 || at - logged.loggedAt < NoticeIntervalMs)
                continue;
            if (m_clients[n].IsUsed())
                logHeld(n, Reason(reason), at);
            logged.loggedAt = at;
            logged.held = 0;
        }
    }
    for (StrangerState &s : m_strangers) {
        if (s.lastSeen == 0)
            continue;
        if (s.held.count.held > 0 && at - s.held.count.loggedAt >= NoticeIntervalMs)
            logStranger(s, false, at);
        if (s.refused.count.held > 0 && at - s.refused.count.loggedAt >= NoticeIntervalMs)
            logStranger(s, true, at);
    }
}

} // namespace relayhall

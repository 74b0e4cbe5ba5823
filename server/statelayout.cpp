#include "statelayout.h"

#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <limits>

namespace relayhall::statelayout {
namespace {

constexpr char Magic[8] = { 'R', 'L', 'Y', 'H', 'S', 'T', 'A', 'T' };
constexpr quint32 FlagGuarded = 1;
constexpr quint32 FlagIdleLimit = 2;
constexpr std::size_t HeaderChecked = 60; // the header's CRC covers the bytes before it
constexpr std::size_t SlotChecked = 44;
constexpr qint64 NoStamp = std::numeric_limits<qint64>::min();
constexpr char OriginsMagic[8] = { 'R', 'L', 'Y', 'H', 'O', 'R', 'I', 'G' };
constexpr quint32 OriginEntries = 2 + RoomRuleCount; // guarded, idle limit, the rules
static_assert(16 + OriginEntries * OriginEntrySize <= OriginsSize - 4);

constexpr std::array<quint32, 256> crcTable()
{
    std::array<quint32, 256> table {};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> CrcTable = crcTable();

template<typename T>
void put(QByteArray &bytes, std::size_t at, T value)
{
    qToLittleEndian(value, bytes.data() + at);
}

template<typename T>
T get(QByteArrayView bytes, std::size_t at)
{
    return qFromLittleEndian<T>(bytes.data() + at);
}

QString damaged(const QString &what)
{
    return QStringLiteral("the saved state is damaged: %1").arg(what);
}

// An address a user's datagrams can come from: not 0.0.0.0/8, nor multicast, the reserved
// block or the broadcast address (224.0.0.0 and up).
bool isUnicast(quint32 address)
{
    return (address >> 24) != 0 && address < 0xE0000000u;
}

void putOrigin(QByteArray &bytes, std::size_t at, const SettingOrigin &origin, qint32 value = 0)
{
    put<qint32>(bytes, at + 4, value);
    const QByteArray user = origin.user.left(qsizetype(SettingOrigin::MaxUserSize));
    bytes[qsizetype(at)] = char(origin.source);
    bytes[qsizetype(at + 1)] = char(user.size());
    put<qint64>(bytes, at + 8, origin.atMs);
    std::copy(user.begin(), user.end(), bytes.begin() + qsizetype(at + 16));
}

// The origins after the slots, when they are there and whole.
struct ReadOrigin
{
    SettingOrigin origin;
    qint32 value = 0;
};

// The origins after the slots, when they are there and whole; entries an older writer did not
// write are the command line's.
std::optional<std::array<ReadOrigin, OriginEntries>> readOrigins(QByteArrayView image)
{
    if (image.size() < qsizetype(FileSize))
        return std::nullopt;
    const QByteArrayView bytes = image.sliced(qsizetype(ImageSize), OriginsSize);
    if (!std::equal(std::begin(OriginsMagic), std::end(OriginsMagic), bytes.begin())
        || get<quint32>(bytes, OriginsSize - 4) != checksum(bytes.first(OriginsSize - 4)))
        return std::nullopt;
    const quint32 count = std::min<quint32>(get<quint32>(bytes, 8), OriginEntries);
    std::array<ReadOrigin, OriginEntries> read {};
    for (quint32 n = 0; n < count; ++n) {
        const std::size_t at = 16 + n * OriginEntrySize;
        const quint8 source = quint8(bytes[qsizetype(at)]);
        const quint8 length = quint8(bytes[qsizetype(at + 1)]);
        if (source > SettingOrigin::Console || length > SettingOrigin::MaxUserSize)
            return std::nullopt;
        read[n].origin.source = SettingOrigin::Source(source);
        read[n].origin.atMs = get<qint64>(bytes, at + 8);
        read[n].origin.user = bytes.sliced(qsizetype(at + 16), length).toByteArray();
        read[n].value = get<qint32>(bytes, at + 4);
    }
    return read;
}

} // namespace

quint32 checksum(QByteArrayView bytes)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = CrcTable[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray header(const ServerSettings &settings)
{
    QByteArray bytes(HeaderSize, '\0');
    std::copy(std::begin(Magic), std::end(Magic), bytes.begin());
    put<quint32>(bytes, 8, Version);
    put<quint32>(bytes, 12, HeaderSize);
    put<quint32>(bytes, 16, protocol::UserSlots);
    put<quint32>(bytes, 20, SlotRecordSize);
    put<quint32>(bytes, 24, NickCapacity);
    put<quint32>(bytes, 28,
                 (settings.guarded ? FlagGuarded : 0) | (settings.idleLimit ? FlagIdleLimit : 0));
    put<qint64>(bytes, 32, settings.idleLimit.value_or(0));
    put<quint32>(bytes, HeaderChecked, checksum(QByteArrayView(bytes).first(HeaderChecked)));
    return bytes;
}

QByteArray slotHeader(const MyClients &slot, quint32 nickChecksum)
{
    QByteArray bytes(SlotHeaderSize, '\0');
    if (slot.IsUsed()) {
        const protocol::Destination &to = slot.destination();
        bytes[0] = 1;
        bytes[1] = slot.AwaitingFarewell() ? 1 : 0;
        put<quint32>(bytes, 4, to.address);
        put<quint16>(bytes, 8, to.port);
        put<quint32>(bytes, 12, to.from);
        put<qint64>(bytes, 16, slot.Idle().isValid() ? slot.Idle().toMSecsSinceEpoch() : NoStamp);
        put<quint32>(bytes, 24, quint32(slot.MyName().size()));
        put<quint32>(bytes, 28, nickChecksum);
    }
    put<quint32>(bytes, SlotChecked, checksum(QByteArrayView(bytes).first(SlotChecked)));
    return bytes;
}

QByteArray slotRecord(const MyClients &slot)
{
    const QByteArray nick = slot.IsUsed() ? slot.MyName().left(NickCapacity) : QByteArray();
    return slotHeader(slot, checksum(nick)) + nick;
}

QByteArray origins(const ServerSettings &settings)
{
    QByteArray bytes(OriginsSize, '\0');
    std::copy(std::begin(OriginsMagic), std::end(OriginsMagic), bytes.begin());
    put<quint32>(bytes, 8, OriginEntries);
    putOrigin(bytes, 16, settings.guardedFrom);
    putOrigin(bytes, 16 + OriginEntrySize, settings.idleLimitFrom);
    for (int n = 0; n < RoomRuleCount; ++n)
        putOrigin(bytes, 16 + std::size_t(2 + n) * OriginEntrySize,
                  settings.rulesFrom[std::size_t(n)], RoomRuleFields[n].get(settings.rules));
    put<quint32>(bytes, OriginsSize - 4, checksum(QByteArrayView(bytes).first(OriginsSize - 4)));
    return bytes;
}

QByteArray image(const Clients &clients, const ServerSettings &settings)
{
    QByteArray bytes(FileSize, '\0');
    const QByteArray top = header(settings);
    std::copy(top.begin(), top.end(), bytes.begin());
    for (int n = 1; n <= protocol::UserSlots; ++n) {
        const QByteArray record = slotRecord(clients[n]);
        std::copy(record.begin(), record.end(), bytes.begin() + qsizetype(slotOffset(n)));
    }
    const QByteArray after = origins(settings);
    std::copy(after.begin(), after.end(), bytes.begin() + qsizetype(ImageSize));
    return bytes;
}

Reading read(QByteArrayView image, Clients &clients, ServerSettings &settings)
{
    Reading reading;
    if (image.size() < qsizetype(HeaderSize)
        || !std::equal(std::begin(Magic), std::end(Magic), image.begin())) {
        reading.problem = damaged(QStringLiteral("it is not a state of this server"));
        return reading;
    }
    if (get<quint32>(image, HeaderChecked) != checksum(image.first(HeaderChecked))) {
        reading.problem = damaged(QStringLiteral("its header fails its check"));
        return reading;
    }
    if (const quint32 version = get<quint32>(image, 8); version != Version) {
        reading.outcome = Reading::UnknownVersion;
        reading.problem = QStringLiteral("the saved state is of version %1, which this version "
                                         "cannot read")
                              .arg(version);
        return reading;
    }
    const quint32 flags = get<quint32>(image, 28);
    if (get<quint32>(image, 12) != HeaderSize || get<quint32>(image, 16) != protocol::UserSlots
        || get<quint32>(image, 20) != SlotRecordSize || get<quint32>(image, 24) != NickCapacity
        || (flags & ~(FlagGuarded | FlagIdleLimit)) != 0) {
        reading.problem = damaged(QStringLiteral("its header does not match its version"));
        return reading;
    }
    if (image.size() < qsizetype(ImageSize)) {
        reading.problem = damaged(
            QStringLiteral("it is %1 bytes long, not %2").arg(image.size()).arg(ImageSize));
        return reading;
    }

    std::array<MyClients, protocol::UserSlots> restored {};
    for (int n = 1; n <= protocol::UserSlots; ++n) {
        const QByteArrayView record = image.sliced(qsizetype(slotOffset(n)), SlotRecordSize);
        const QString where = QStringLiteral("slot %1 ").arg(n);
        if (get<quint32>(record, SlotChecked) != checksum(record.first(SlotChecked))) {
            reading.problem = damaged(where + QStringLiteral("fails its check"));
            return reading;
        }
        const quint8 used = quint8(record[0]);
        const quint8 told = quint8(record[1]);
        const quint32 length = get<quint32>(record, 24);
        if (used > 1 || told > 1 || length > NickCapacity) {
            reading.problem = damaged(where + QStringLiteral("holds values no slot can have"));
            return reading;
        }
        if (used == 0)
            continue;
        const QByteArrayView nick = record.sliced(SlotHeaderSize, length);
        if (get<quint32>(record, 28) != checksum(nick)) {
            reading.problem = damaged(where + QStringLiteral("has a nick that fails its check"));
            return reading;
        }
        const protocol::Destination to { get<quint32>(record, 4), get<quint16>(record, 8),
                                         get<quint32>(record, 12) };
        const QString user = QStringLiteral("slot %1 (%2:%3)")
                                 .arg(n)
                                 .arg(protocol::dottedIPv4(to.address))
                                 .arg(to.port);
        if (!isUnicast(to.address) || to.port == 0) {
            reading.skipped.append(user + QStringLiteral(": no user's address"));
            continue;
        }
        const auto same = std::find_if(restored.begin(), restored.end(), [&](const MyClients &c) {
            return c.IsUsed() && c.destination().address == to.address
                && c.destination().port == to.port && c.MyName() == nick;
        });
        if (same != restored.end()) {
            reading.skipped.append(
                user
                + QStringLiteral(": the same user as slot %1").arg(same - restored.begin() + 1));
            continue;
        }
        MyClients &slot = restored[std::size_t(n - 1)];
        slot.IsUsed(true);
        slot.destination(to);
        const qint64 stamp = get<qint64>(record, 16);
        slot.Idle(stamp == NoStamp ? QDateTime()
                                   : QDateTime::fromMSecsSinceEpoch(stamp, QTimeZone::utc()));
        slot.AwaitingFarewell(told == 1);
        slot.MyName(nick.toByteArray());
        ++reading.users;
    }

    for (int n = 1; n <= protocol::UserSlots; ++n)
        clients[n] = restored[std::size_t(n - 1)];
    // Only what the console set outlives a start; the command line decides the rest.
    if (const auto from = readOrigins(image)) {
        if ((*from)[0].origin.source == SettingOrigin::Console) {
            settings.guarded = (flags & FlagGuarded) != 0;
            settings.guardedFrom = (*from)[0].origin;
        }
        if ((*from)[1].origin.source == SettingOrigin::Console) {
            const qint64 limit = get<qint64>(image, 32);
            if ((flags & FlagIdleLimit) == 0) {
                settings.idleLimit = std::nullopt;
                settings.idleLimitFrom = (*from)[1].origin;
            } else if (isIdleLimit(limit)) {
                settings.idleLimit = limit;
                settings.idleLimitFrom = (*from)[1].origin;
            } else {
                reading.refusedSettings.append(
                    QStringLiteral("an idle limit of %1 minutes (it is 1 to %2)")
                        .arg(limit)
                        .arg(MaxIdleMinutes));
            }
        }
        for (int n = 0; n < RoomRuleCount; ++n) {
            const ReadOrigin &rule = (*from)[std::size_t(2 + n)];
            if (rule.origin.source != SettingOrigin::Console)
                continue;
            const RoomRuleField &field = RoomRuleFields[n];
            if (rule.value < 0 || rule.value > field.most) {
                reading.refusedSettings.append(QStringLiteral("the rule %1 at %2 (it is 0 to %3)")
                                                   .arg(QLatin1StringView(field.name))
                                                   .arg(rule.value)
                                                   .arg(field.most));
                continue;
            }
            field.set(settings.rules, rule.value);
            settings.rulesFrom[std::size_t(n)] = rule.origin;
        }
    }
    reading.outcome = Reading::Read;
    return reading;
}

} // namespace relayhall::statelayout

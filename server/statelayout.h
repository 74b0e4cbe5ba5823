#pragma once

#include "roomrules.h"
#include "slottable.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <optional>

namespace relayhall {

// The longest idle limit a server takes, in minutes: a year; the shortest is a minute.
inline constexpr qint64 MaxIdleMinutes = 365 * 24 * 60;
constexpr bool isIdleLimit(qint64 minutes)
{
    return minutes >= 1 && minutes <= MaxIdleMinutes;
}

// Where a setting's value came from: the command line of this start, or the operator's console,
// by a user at a time. A console's change holds until the next stop, across reloads and crash
// restarts; the command line's is read again at every start.
struct SettingOrigin
{
    enum Source : quint8 { CommandLine = 0, Console = 1 };
    // The longest user name kept with a change, in bytes.
    static constexpr std::size_t MaxUserSize = 32;
    Source source = CommandLine;
    QByteArray user;
    qint64 atMs = 0; // milliseconds since the epoch
    friend bool operator==(const SettingOrigin &, const SettingOrigin &) = default;
};

// What the operator set beside the slot table: whether user commands are intercepted, the idle
// limit in minutes and the room's rules; each with where it came from (a rule's in the order of
// RoomRuleFields).
struct ServerSettings
{
    bool guarded = false;
    std::optional<qint64> idleLimit;
    SettingOrigin guardedFrom {};
    SettingOrigin idleLimitFrom {};
    RoomRules rules {};
    std::array<SettingOrigin, RoomRuleCount> rulesFrom {};
    friend bool operator==(const ServerSettings &, const ServerSettings &) = default;
};

// The server's state as one fixed-size binary image, for the next run of the server to take
// the users over: a header, then one record for each of slots 1 to 15 at a fixed place, so that
// a change to one slot is one write at its place. Every number is little-endian.
//
//   header, HeaderSize bytes:
//     0  "RLYHSTAT"       8  version (u32)     12 header size (u32)   16 slot count (u32)
//     20 slot record size (u32)                24 nick capacity (u32)
//     28 flags (u32): 1 guarded, 2 an idle limit is set               32 idle limit (i64)
//     60 CRC-32 of bytes 0..59
//   slot record n at slotOffset(n), SlotRecordSize bytes:
//     0  used (u8: 0 or 1)  1 told "Close_" by the idle limit (u8: 0 or 1)
//     4  address (u32)      8 port (u16)   12 the server's address it reached (u32)
//     16 stamp (i64, milliseconds since the epoch; the lowest number for none)
//     24 nick length (u32)  28 CRC-32 of the nick   44 CRC-32 of bytes 0..43
//     48 the nick's bytes, up to NickCapacity
//   origins, OriginsSize bytes at ImageSize (after the slots, where a reader of the image alone
//   never looks, so that an older server reads the image as ever):
//     0  "RLYHORIG"       8 entry count (u32)
//     16 one entry of OriginEntrySize bytes a setting, in this order: guarded, idle limit, then
//        each room rule in the order of RoomRuleFields (a reader takes the entries it knows):
//        0 source (u8: 0 command line, 1 console)  1 user name length (u8)
//        4 a room rule's value (i32; 0 for the first two, whose values are in the header)
//        8 time of the change (i64, milliseconds since the epoch)  16 the user name's bytes
//     OriginsSize - 4  CRC-32 of the bytes before it
// Bytes not named are 0 when written. A free slot's record holds zeros in its header but for its
// CRC; the nick bytes after the header keep whatever an earlier user of the slot left there
// (nothing reads them: the nick length is 0). A version this code does not know is refused
// whole, as is an image any check finds damaged: a torn write, a file cut short, a flipped bit.
// The origins are optional (an older server writes none): without them, or damaged, every
// setting is the command line's.
namespace statelayout {

inline constexpr quint32 Version = 1;
inline constexpr std::size_t HeaderSize = 64;
inline constexpr std::size_t SlotHeaderSize = 48;
inline constexpr std::size_t NickCapacity = protocol::MaxDatagramSize;
inline constexpr std::size_t SlotRecordSize = SlotHeaderSize + NickCapacity;
inline constexpr std::size_t ImageSize = HeaderSize + protocol::UserSlots * SlotRecordSize;
inline constexpr std::size_t OriginEntrySize = 16 + SettingOrigin::MaxUserSize;
inline constexpr std::size_t OriginsSize = 16 + 8 * OriginEntrySize + 16;
inline constexpr std::size_t FileSize = ImageSize + OriginsSize;

constexpr std::size_t slotOffset(int slot)
{
    return HeaderSize + std::size_t(slot - 1) * SlotRecordSize;
}

quint32 checksum(QByteArrayView bytes);

// The header for these settings, HeaderSize bytes.
QByteArray header(const ServerSettings &settings);
// A slot's record without its nick (SlotHeaderSize bytes); nickChecksum is checksum() of the
// nick, which a writer may keep rather than count again at every stamp.
QByteArray slotHeader(const MyClients &slot, quint32 nickChecksum);
// The slot's record up to the end of its nick: its header and the nick, one write.
QByteArray slotRecord(const MyClients &slot);
// The settings' origins, OriginsSize bytes, written at ImageSize.
QByteArray origins(const ServerSettings &settings);
// The whole file, FileSize bytes: slots 1 to 15 of the table, and the settings' origins.
QByteArray image(const Clients &clients, const ServerSettings &settings);

struct Reading
{
    enum Outcome { Read, UnknownVersion, Damaged };
    Outcome outcome = Damaged;
    QString problem; // for the log, when not read
    int users = 0;
    // Slots left out, one line each for the log: an address no user can have (not a unicast
    // IPv4 address, port 0), or the same address, port and nick as an earlier slot.
    QStringList skipped;
    // Settings the image holds that no command line could give (a value out of its range),
    // one line each: left as they were.
    QStringList refusedSettings;
};

// Reads an image into slots 1 to 15 of the table and the settings; on any outcome but Read,
// neither is touched. A setting is read only where the image's origins say the console set
// it; the others are left as the caller set them (from the command line).
Reading read(QByteArrayView image, Clients &clients, ServerSettings &settings);

} // namespace statelayout
} // namespace relayhall

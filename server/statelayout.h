#pragma once

#include "slottable.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <optional>

namespace relayhall {

// What the operator set beside the slot table: whether user commands are intercepted, and the
// idle limit in minutes.
struct ServerSettings
{
    bool guarded = false;
    std::optional<qint64> idleLimit;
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
// Bytes not named are 0. A free slot's record holds zeros but for its CRC. A version this code
// does not know is refused whole, as is an image any check finds damaged: a torn write, a file
// cut short, a flipped bit.
namespace statelayout {

inline constexpr quint32 Version = 1;
inline constexpr std::size_t HeaderSize = 64;
inline constexpr std::size_t SlotHeaderSize = 48;
inline constexpr std::size_t NickCapacity = protocol::MaxDatagramSize;
inline constexpr std::size_t SlotRecordSize = SlotHeaderSize + NickCapacity;
inline constexpr std::size_t ImageSize = HeaderSize + protocol::UserSlots * SlotRecordSize;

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
// The whole image, ImageSize bytes: slots 1 to 15 of the table.
QByteArray image(const Clients &clients, const ServerSettings &settings);

struct Reading
{
    enum Outcome { Read, UnknownVersion, Damaged };
    Outcome outcome = Damaged;
    QString problem; // for the log, when not read
    int users = 0;
};

// Reads an image into slots 1 to 15 of the table and the settings; on any outcome but Read,
// neither is touched.
Reading read(QByteArrayView image, Clients &clients, ServerSettings &settings);

} // namespace statelayout
} // namespace relayhall

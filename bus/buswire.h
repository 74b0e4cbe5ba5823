#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The few D-Bus messages a greeting needs, in the bus's own wire format (little-endian), and
// the reading of a message's size and kind from its fixed header, so that a greeting proves the
// whole handshake on a socket of its own.
namespace bus::wire {

// A message's kind, the second byte of its header.
enum class Kind : char { MethodCall = 1, MethodReturn = 2, Error = 3, Signal = 4 };

// The header fields the greeting's messages carry.
struct Call
{
    QByteArray path;
    QByteArray destination;
    QByteArray interface;
    QByteArray member;
};

// A call without arguments.
QByteArray methodCall(quint32 serial, const Call &call);
// The answer to a call, with one string ("s") as its value (the bus's answer to Hello).
QByteArray methodReturn(quint32 serial, quint32 replySerial, const QByteArray &destination,
                        const QByteArray &value);

// The fixed part of every header: the byte order, kind, flags, version, the body's length, the
// serial and the length of the header fields.
inline constexpr qsizetype FixedHeader = 16;

struct Header
{
    Kind kind = Kind::MethodCall;
    quint32 serial = 0;
    qsizetype size = 0; // the whole message, header and body
};

// What the first FixedHeader bytes say; none when they are no D-Bus header (garbage), or a
// message larger than limit.
std::optional<Header> header(QByteArrayView fixed, qsizetype limit);

} // namespace bus::wire

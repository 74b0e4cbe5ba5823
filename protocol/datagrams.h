#pragma once

// Builders for every datagram either side sends. Texts are 8-bit (codepage.h); a nick is sent
// as typed, nothing in it is escaped.

#include <QByteArray>
#include <QList>

namespace protocol {

// Client -> server
QByteArray joinRequest(QByteArrayView nick);
QByteArray chatLine(QByteArrayView nick, QByteArrayView text);
QByteArray farewell(QByteArrayView nick);
QByteArray leaveNotice(QByteArrayView nick); // also sent by the server
// What the Send button sends for the line t: a line beginning "Drop_" or "Color_" goes out as
// typed, anything else as a chat line.
QByteArray outgoingLine(QByteArrayView nick, QByteArrayView line);

// Server -> client
QByteArray joinAnnouncement(QByteArrayView nick, int slot);
QByteArray refusal();
QByteArray closeOrder();
// The nicks in the order given, each followed by ";", as many as one datagram holds.
QByteArray roster(const QList<QByteArray> &nicks);
// A guarded "Drop_" command, or a server's order that came from outside.
QByteArray interceptedCommand(QByteArrayView command);
QByteArray interceptedColor(QByteArrayView command);

} // namespace protocol

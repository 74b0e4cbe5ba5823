#pragma once

// The wire protocol between Wisplet and Relayhall.
//
// Transport: UDP, one message per datagram, the payload is the message text and nothing else
// (no header, no length, no terminator), 8-bit text in the Windows-1252 code page (codepage.h).
// The server listens on UDP port 1000; clients send there and are answered at the address and
// port their join request came from. Line breaks inside texts are CR LF.
//
// Client -> server
//   "Connect_" nick                join request           e.g. "Connect_ann"
//   nick ": " text                 chat line              e.g. "ann: hello\r\n"
//   "Drop_" ...                    drop command, as typed e.g. "Drop_bob"
//   "Color_" ...                   colour command         e.g. "Color_bob"
//   "Bye_" nick                    farewell               e.g. "Bye_ann"
//   nick " has left the chat"      leave notice           e.g. "ann has left the chat"
//
// Server -> client
//   "Connected " nick " as User#" n          join announcement, n = 1..15
//   nick " has left the chat"                leave notice
//   "Nimbalo Server Intercepted '" cmd "' command!"    guarded "Drop_" command, or a
//                                            "Close_" or "User_..." that came from outside
//   "Nimbalo Server Intercepted '" cmd "' & command!"  guarded "Color_" command
//   "Could not allow you to connect.  Too many users." refusal, then "Close_"
//   "Close_"                                 close order
//   "User_" (nick ";")*                      roster, every five seconds
//   anything else received, unchanged        relay
//
// There is no acknowledgement, retry or sequence number.

#include <QByteArrayView>
#include <QString>

namespace protocol {

inline constexpr QByteArrayView JoinPrefix { "Connect_" };
inline constexpr QByteArrayView FarewellPrefix { "Bye_" };
inline constexpr QByteArrayView DropPrefix { "Drop_" };
inline constexpr QByteArrayView ColorPrefix { "Color_" };
inline constexpr QByteArrayView CloseOrder { "Close_" };
inline constexpr QByteArrayView RosterPrefix { "User_" };
inline constexpr QByteArrayView RosterTerminator { ";" };
inline constexpr QByteArrayView ChatSeparator { ": " };
inline constexpr QByteArrayView LeaveSuffix { " has left the chat" };
inline constexpr QByteArrayView AnnouncePrefix { "Connected " };
inline constexpr QByteArrayView AnnounceMiddle { " as User#" };
inline constexpr QByteArrayView RefusalStart { "Could not allow " };
inline constexpr QByteArrayView RefusalEnd { "you to connect.  Too many users." };
inline constexpr QByteArrayView InterceptPrefix { "Nimbalo Server Intercepted '" };
inline constexpr QByteArrayView InterceptCommandSuffix { "' command!" };
inline constexpr QByteArrayView InterceptColorSuffix { "' & command!" };

// The line break inside every text of both programs: datagrams, the log, the transcript.
inline const QString LineBreak = QStringLiteral("\r\n");

// Ports and hosts.
inline constexpr int ServerPort = 1000;
inline constexpr char DefaultServerHost[] = "127.0.0.1";
inline constexpr int DefaultClientPort = 9000;
inline constexpr int ClientPortChoices = 99; // 9000 .. 9098

// The largest UDP payload over IPv4; both sides accept every size up to it.
inline constexpr int MaxDatagramSize = 65507;

// Number of user slots on a server.
inline constexpr int UserSlots = 15;

} // namespace protocol

#pragma once

// How each side recognises a received datagram. All tests are exact and case-sensitive; a
// prefix test compares the first k bytes with a literal of length k, so a shorter text never
// matches.

#include <QByteArray>

namespace protocol {

enum class ServerKind {
    Farewell, // "Bye_ann"      -> nick "ann"
    Join, //     "Connect_ann"  -> nick "ann"
    Drop, //     "Drop_bob"     -> name "_bob": the text from the 5th character on
    Color, //    "Color_bob"
    // Exactly "Close_", or a text beginning with "User_": an order that only the server gives,
    // never relayed as it came.
    ServerOrder,
    Relay, //    anything else
};

struct ServerDatagram
{
    ServerKind kind = ServerKind::Relay;
    // Farewell and Join: the nick; Drop: the name the server looks up; otherwise empty.
    QByteArrayView name;
    friend bool operator==(const ServerDatagram &, const ServerDatagram &) = default;
};

ServerDatagram classifyAtServer(QByteArrayView text);

enum class ClientKind {
    Drop, //   exactly "Drop_" + own nick
    Close, //  exactly "Close_"
    Color, //  exactly "Color_" + own nick
    Roster, // begins with "User_"
    Show, //   anything else: shown in the transcript
};

ClientKind classifyAtClient(QByteArrayView text, QByteArrayView ownNick);

// Whether a text is made only of spaces (the space character alone; the empty text too): the
// server does not log such a text, and a roster ends at a ";" with only spaces about it.
bool isMadeOfSpaces(QByteArrayView text);

// Printable forms, so that a failing comparison in a test shows the kinds by name.
char *toString(ServerKind kind);
char *toString(ClientKind kind);

} // namespace protocol

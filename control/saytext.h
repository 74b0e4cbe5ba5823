#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace control {

// The name the server speaks under: a say reaches every user as a chat line of its own.
inline constexpr char SpeakerName[] = "Relayhall";

// What a say sends every user: "Relayhall: " and the text, ending with CR LF as a typed line
// ends, so that every client shows it as a line of the chat.
QByteArray sayDatagram(const QString &text);

// Why the text is not said (empty when it may be): it is empty or longer than
// MaxSayCharacters, holds a line break or another control character, or a character the
// datagrams' code page lacks (it would reach the users as "?"), or it is shaped as an order an
// old client obeys: a roster ("User_..."), the close order ("Close_"), or a drop or colour
// command naming a joined user ("Drop_" or "Color_" and the nick). Said, it goes behind the
// speaker's name and is no order; it is refused all the same, so that nothing the operator
// says reads as one, wherever it is copied to.
QString sayRefusal(const QString &text, const QList<QByteArray> &joinedNicks);

} // namespace control

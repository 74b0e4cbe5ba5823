#include "saytext.h"

#include "codepage.h"
#include "controlrequest.h"
#include "literals.h"
#include "strangername.h"

namespace control {

QByteArray sayDatagram(const QString &text)
{
    return QByteArray(SpeakerName) + protocol::ChatSeparator.toByteArray() + protocol::encode(text)
        + protocol::LineBreak.toLatin1();
}

QString sayRefusal(const QString &text, const QList<QByteArray> &joinedNicks)
{
    if (text.isEmpty())
        return QStringLiteral("there is nothing to say");
    if (text.size() > MaxSayCharacters)
        return QStringLiteral("the text is longer than %1 characters").arg(MaxSayCharacters);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return QStringLiteral("one line without control characters is said, and this text "
                                  "holds U+%1")
                .arg(int(u), 4, 16, QLatin1Char('0'));
    }
    const QByteArray bytes = protocol::encode(text);
    if (protocol::decode(bytes) != text)
        return QStringLiteral("the text holds characters the users' programs cannot show "
                              "(Windows-1252 only)");
    if (bytes.startsWith(protocol::RosterPrefix))
        return QStringLiteral("a text that begins with \"User_\" is the user list's: old "
                              "clients would take it for one");
    if (bytes == protocol::CloseOrder)
        return QStringLiteral("\"Close_\" is the close order: old clients would obey it");
    for (const QByteArray &nick : joinedNicks) {
        if (bytes == protocol::DropPrefix.toByteArray() + nick
            || bytes == protocol::ColorPrefix.toByteArray() + nick)
            return QStringLiteral("\"%1\" is a command to %2's program: it would obey it")
                .arg(text::isolatedName(text, 40), text::isolatedName(protocol::decode(nick), 40));
    }
    return {};
}

} // namespace control

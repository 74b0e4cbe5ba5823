#include "datagrams.h"

#include "literals.h"

namespace protocol {
namespace {

QByteArray join(std::initializer_list<QByteArrayView> parts)
{
    qsizetype size = 0;
    for (const auto &p : parts)
        size += p.size();
    QByteArray out;
    out.reserve(size);
    for (const auto &p : parts)
        out.append(p);
    return out;
}

} // namespace

QByteArray joinRequest(QByteArrayView nick)
{
    return join({ JoinPrefix, nick });
}
QByteArray chatLine(QByteArrayView nick, QByteArrayView text)
{
    return join({ nick, ChatSeparator, text });
}
QByteArray farewell(QByteArrayView nick)
{
    return join({ FarewellPrefix, nick });
}
QByteArray leaveNotice(QByteArrayView nick)
{
    return join({ nick, LeaveSuffix });
}

QByteArray outgoingLine(QByteArrayView nick, QByteArrayView line)
{
    if (line.startsWith(DropPrefix) || line.startsWith(ColorPrefix))
        return line.toByteArray();
    return chatLine(nick, line);
}

QByteArray joinAnnouncement(QByteArrayView nick, int slot)
{
    return join({ AnnouncePrefix, nick, AnnounceMiddle, QByteArray::number(slot) });
}
QByteArray refusal()
{
    return join({ RefusalStart, RefusalEnd });
}
QByteArray closeOrder()
{
    return CloseOrder.toByteArray();
}

QByteArray roster(const QList<QByteArray> &nicks)
{
    QByteArray out = RosterPrefix.toByteArray();
    for (const auto &nick : nicks) {
        out.append(nick);
        out.append(RosterTerminator);
    }
    return out;
}

QByteArray interceptedCommand(QByteArrayView command)
{
    return join({ InterceptPrefix, command, InterceptCommandSuffix });
}
QByteArray interceptedColor(QByteArrayView command)
{
    return join({ InterceptPrefix, command, InterceptColorSuffix });
}

} // namespace protocol

/*
 * Builds the outgoing datagrams by putting the protocol's fixed pieces around a nick, a command or
 * a slot number. Most builders are a single call of join(). roster() assembles its own bytes,
 * because it must keep the list within one datagram; the others leave the length to the caller.
 */
#include "datagrams.h"

#include "literals.h"

#include <algorithm>
#include <numeric>

namespace protocol {
namespace {

QByteArray join(std::initializer_list<QByteArrayView> parts)
{
    // Measured first, so that the result is allocated once.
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
    // The temporary array holding the number lives until join() has returned, so the view of it
    // stays valid.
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
    const auto entrySize
        = [](const QByteArray &nick) { return nick.size() + RosterTerminator.size(); };
    qsizetype size = RosterPrefix.size();
    for (const auto &nick : nicks)
        size += entrySize(nick);

    // The roster is one datagram. When the whole list is too long for one, the longest entries
    // are left out (among equals, the later ones), which keeps the most users listed.
    QList<bool> leftOut(nicks.size(), false);
    // Nicks of 40000, 30000 and 10 bytes need 5 + 40001 + 30001 + 11 = 70018 bytes. Leaving out
    // the first brings that to 30017, and the loop stops there.
    if (size > MaxDatagramSize) {
        QList<qsizetype> longestFirst(nicks.size());
        std::iota(longestFirst.begin(), longestFirst.end(), 0);
        // The index breaks ties, since std::sort does not keep equal entries in order: lengths 3,
        // 5, 5 give the indexes 2, 1, 0.
        std::sort(longestFirst.begin(), longestFirst.end(), [&](qsizetype a, qsizetype b) {
            return nicks[a].size() != nicks[b].size() ? nicks[a].size() > nicks[b].size() : a > b;
        });
        for (const qsizetype i : longestFirst) {
            if (size <= MaxDatagramSize)
                break;
            leftOut[i] = true;
            size -= entrySize(nicks[i]);
        }
    }

    // By now size is exactly what will be written. Walking by index keeps the caller's order, and
    // an empty list gives "User_" alone.
    QByteArray out;
    out.reserve(size);
    out.append(RosterPrefix);
    for (qsizetype i = 0; i < nicks.size(); ++i) {
        if (!leftOut[i]) {
            out.append(nicks[i]);
            out.append(RosterTerminator);
        }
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

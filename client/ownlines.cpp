#include "ownlines.h"

#include "codepage.h"
#include "literals.h"
#include "strangername.h"

#include <algorithm>

namespace wisplet {

namespace {

// Enough of a line to know it by; the window cuts it further to the room it has.
constexpr qsizetype SummaryLength = 200;

} // namespace

void OwnLines::sent(const QByteArray &datagram, qint64 now)
{
    m_lines.push_back({ datagram, now });
    if (qsizetype(m_lines.size()) > MostTracked)
        m_lines.pop_front();
}

bool OwnLines::heard(const QByteArray &datagram)
{
    const auto echoed = std::find_if(m_lines.begin(), m_lines.end(), [&](const Line &line) {
        return line.datagram.size() == datagram.size() && line.datagram == datagram;
    });
    if (echoed == m_lines.end())
        return false;
    m_lines.erase(echoed);
    return true;
}

QList<QByteArray> OwnLines::unconfirmed(qint64 now) const
{
    QList<QByteArray> overdue;
    for (const Line &line : m_lines) {
        if (now - line.sentAt >= EchoMs)
            overdue.append(line.datagram);
    }
    return overdue;
}

QList<QByteArray> OwnLines::resend(qint64 now)
{
    QList<QByteArray> again;
    for (Line &line : m_lines) {
        if (now - line.sentAt >= EchoMs) {
            again.append(line.datagram);
            line.sentAt = now;
        }
    }
    return again;
}

std::optional<qint64> OwnLines::nextCheck(qint64 now) const
{
    std::optional<qint64> next;
    for (const Line &line : m_lines) {
        const qint64 due = line.sentAt + EchoMs;
        if (due > now && (!next || due < *next))
            next = due;
    }
    return next;
}

QString unconfirmedSummary(const QList<QByteArray> &lines, qsizetype nickBytes)
{
    if (lines.isEmpty())
        return QString();
    if (lines.size() > 1)
        return QStringLiteral("%1 lines").arg(lines.size());
    const qsizetype skip = nickBytes + protocol::ChatSeparator.size();
    QString typed = protocol::decode(
        QByteArrayView(lines.first()).sliced(std::min<qsizetype>(skip, lines.first().size())));
    while (typed.endsWith(u'\n') || typed.endsWith(u'\r'))
        typed.chop(1);
    typed.replace(protocol::LineBreak, QStringLiteral(" "));
    typed.replace(u'\r', u' ');
    typed.replace(u'\n', u' ');
    return text::isolatedName(typed, SummaryLength);
}

} // namespace wisplet

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

namespace wisplet {

// The user's own chat lines on their way: the server relays every line to every user, the
// sender included, so each is expected back as the very same datagram. One that has not come
// back within the echo window is unconfirmed (lost on the way there, or its echo on the way
// back) until its echo comes after all; each line sent needs an echo of its own. Only the last
// MostTracked are kept. Nothing is sent again unless the user asks. Times are steady
// milliseconds.
class OwnLines
{
public:
    static constexpr qint64 EchoMs = 3000;
    static constexpr qsizetype MostTracked = 100;

    static inline const QString NotConfirmedText = QStringLiteral("Not confirmed by the server: ");

    // A chat line that went out to the server.
    void sent(const QByteArray &datagram, qint64 now);
    // A datagram from the server: when it is the echo of a line on its way, the oldest such line
    // is confirmed. Returns whether it was one.
    bool heard(const QByteArray &datagram);

    // The lines whose echo is overdue at `now`, in the order they were sent.
    QList<QByteArray> unconfirmed(qint64 now) const;
    // The same lines, to send again: their echo window starts anew.
    QList<QByteArray> resend(qint64 now);
    // When the next line on its way becomes overdue.
    std::optional<qint64> nextCheck(qint64 now) const;

private:
    struct Line
    {
        QByteArray datagram;
        qint64 sentAt;
    };
    std::deque<Line> m_lines;
};

// What the status strip says after NotConfirmedText: the one line as the user typed it (without
// the nick and the separator, its final line break dropped, other line breaks as blanks, made
// safe to show), or how many lines there are.
QString unconfirmedSummary(const QList<QByteArray> &lines, qsizetype nickBytes);

} // namespace wisplet

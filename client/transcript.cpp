#include "transcript.h"

#include "literals.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace wisplet {

using protocol::LineBreak;

namespace {

// The two lines under the welcome and under the cleared-buffer title.
QString identity(const QString &nick, const QString &localIp)
{
    // Starts with a line break but ends without one, because setText adds the last.
    const QString indent = QStringLiteral("     ");
    return LineBreak + indent + QStringLiteral("Your Nick: ") + nick + LineBreak + indent
        + QStringLiteral("Your IP: ") + localIp;
}

} // namespace

void Transcript::setText(const QString &text)
{
    m_buffer.replace(text + LineBreak);
    m_arrivals.clear();
    m_places = placesIn(text);
    if (m_listener)
        m_listener->replaced(text);
}

void Transcript::append(QStringView text)
{
    append(text, QTime());
}

void Transcript::append(QStringView text, const QTime &arrived)
{
    m_buffer.append(text);
    m_buffer.append(LineBreak);
    if (m_listener)
        m_listener->appended(text);
    // A text of line breaks alone has no place to be found at.
    const qsizetype places = placesIn(text);
    if (places == 0)
        return;
    // To the second, as the user is told it: the texts of one second share one entry.
    const QTime second
        = arrived.isValid() ? QTime(arrived.hour(), arrived.minute(), arrived.second()) : QTime();
    if (m_arrivals.empty() || m_arrivals.back().time != second || !second.isValid())
        m_arrivals.push_back({ m_places, second });
    m_places += places;
}

std::optional<QTime> Transcript::arrivedAt(qsizetype place) const
{
    const auto after
        = std::upper_bound(m_arrivals.begin(), m_arrivals.end(), place,
                           [](qsizetype p, const Arrival &arrival) { return p < arrival.from; });
    if (after == m_arrivals.begin() || place >= m_places)
        return std::nullopt;
    const QTime time = std::prev(after)->time;
    return time.isValid() ? std::optional<QTime>(time) : std::nullopt;
}

qsizetype Transcript::placesIn(QStringView text)
{
    // A pass for each kind of line break: each is a plain count that the compiler vectorises,
    // cheap beside the copy into the transcript even for a line of 60,000 characters.
    return text.size() - text.count(u'\r') - text.count(u'\n')
        - text.count(QChar::ParagraphSeparator);
}

bool Transcript::guard(const QString &nick, const std::function<QString()> &localIp)
{
    // A text of exactly Limit characters is kept; one more and it is replaced.
    if (m_buffer.size() <= Limit)
        return false;
    setText(QStringLiteral(">>>  Cleared Chat buffer (64k):") + identity(nick, localIp()));
    return true;
}

QString Transcript::welcomeBlock(const QString &dateTime, const QString &nick,
                                 const QString &localIp)
{
    return QStringLiteral("Welcome to Nimbalo! -") + dateTime + identity(nick, localIp);
}

QString generalDateTime(const QDateTime &when)
{
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // "h:mm AP" becomes "h:mm:ss AP"; a format without "mm" gives way to HH:mm:ss.
    if (!timeFormat.contains(u's')) {
        const qsizetype minutes = timeFormat.lastIndexOf(QStringLiteral("mm"));
        if (minutes >= 0)
            timeFormat.insert(minutes + 2, QStringLiteral(":ss"));
        else
            timeFormat = QStringLiteral("HH:mm:ss");
    }
    return locale.toString(when.date(), QLocale::ShortFormat) + u' '
        + locale.toString(when.time(), timeFormat);
}

} // namespace wisplet

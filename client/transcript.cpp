/*
 * Keeps the chat text in one buffer and builds the blocks that open or replace it. Additions go
 * through append, replacements through setText, and guard swaps an overlong text for a short
 * block. The welcome and cleared blocks share identity for their last two lines.
 */
#include "transcript.h"

#include "literals.h"

#include <QDateTime>
#include <QLocale>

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
}

void Transcript::append(QStringView text)
{
    m_buffer.append(text);
    m_buffer.append(LineBreak);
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

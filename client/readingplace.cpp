#include "readingplace.h"

namespace wisplet {

void ReadingPlace::shown(qint64 line)
{
    m_last = line;
    if (m_away)
        ++m_unread;
    if (!m_following)
        ++m_below;
}

void ReadingPlace::left()
{
    if (m_away)
        return;
    m_away = true;
    m_marker = m_last;
    m_unread = 0;
}

void ReadingPlace::back()
{
    m_away = false;
    m_unread = 0;
}

std::optional<qint64> ReadingPlace::marker() const
{
    if (m_marker < 0 || m_marker >= m_last)
        return std::nullopt;
    return m_marker;
}

QString ReadingPlace::title(const QString &title) const
{
    if (m_unread == 0)
        return title;
    return QStringLiteral("(%1) %2").arg(m_unread).arg(title);
}

void ReadingPlace::setFollowing(bool following)
{
    m_following = following;
    if (following)
        m_below = 0;
}

void ReadingPlace::viewAtEnd()
{
    m_below = 0;
}

QString ReadingPlace::belowText() const
{
    if (m_below == 0)
        return QString();
    return QStringLiteral("%1 new %2 below")
        .arg(m_below)
        .arg(m_below == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
}

} // namespace wisplet

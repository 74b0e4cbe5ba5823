#include "idlelimit.h"

#include "numbertext.h"

#include <algorithm>
#include <cmath>

namespace relayhall {
namespace {

// Whole minutes since the epoch, seconds dropped: a count that neither a change of daylight
// saving time nor of the time zone moves.
qint64 wholeMinutes(const QDateTime &t)
{
    const qint64 seconds = t.toSecsSinceEpoch();
    return seconds >= 0 ? seconds / 60 : -((59 - seconds) / 60);
}

} // namespace

qint64 idleMinutes(const QDateTime &stamp, const QDateTime &now)
{
    return wholeMinutes(now) - wholeMinutes(stamp);
}

std::optional<qint64> idleLimit(const QString &text)
{
    const auto number = text::readNumber(text);
    if (!number)
        return std::nullopt;
    // Far beyond any stamp's age, and well inside the range of the whole number it becomes.
    constexpr double Longest = 1e15;
    return qint64(std::floor(std::clamp(*number, -Longest, Longest)));
}

IdleText applyIdleTextRule(const QString &text)
{
    if (!text::readNumber(text))
        return applyIdleTextRule(DefaultIdleText);
    if (*text::readNumber(text) < 1)
        return { QStringLiteral("0"), true };
    return { text, false };
}

} // namespace relayhall

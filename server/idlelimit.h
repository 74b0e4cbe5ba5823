#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace relayhall {

// What txtIdle holds at start, and what any text that reads as no number becomes.
inline const QString DefaultIdleText = QStringLiteral("5");

// Whole minutes from the stamp to now, seconds dropped from both: a stamp at 10:00:59 is
// 4 minutes old at 10:04:59 and 5 at 10:05:00. Counted on the epoch's clock, so neither
// midnight nor a daylight-saving change nor a new time zone changes the count.
qint64 idleMinutes(const QDateTime &stamp, const QDateTime &now);

// The idle limit that the text of txtIdle gives: the number it reads as, taken down to a whole
// number (one beyond any clock's range counts as 10^15 minutes, or minus that); none when the
// text reads as no number.
std::optional<qint64> idleLimit(const QString &text);

// What the idle text rule makes of txtIdle's text: a text that reads as no number becomes "5";
// a number below 1 turns the limit off and leaves "0".
struct IdleText
{
    QString text;
    bool limitOff = false;
    friend bool operator==(const IdleText &, const IdleText &) = default;
};
IdleText applyIdleTextRule(const QString &text);

} // namespace relayhall

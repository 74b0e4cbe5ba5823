#pragma once

#include <QDateTime>

namespace relayhall {

// The server's source of the current date and time; tests set it by hand. Only instants are
// compared, so the zone it is given in does not matter.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock
{
public:
    // UTC: cheaper than local time, which looks at the zone on every call.
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

const Clock &systemClock();

} // namespace relayhall

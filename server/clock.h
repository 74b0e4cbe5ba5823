#pragma once

#include <QDateTime>

namespace relayhall {

// The server's source of the current local date and time; tests set it by hand.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

const Clock &systemClock();

} // namespace relayhall

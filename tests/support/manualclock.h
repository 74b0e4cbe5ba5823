#pragma once

#include "clock.h"

// A clock that stands still until the test moves it.
class ManualClock final : public relayhall::Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(10, 0)))
        : m_now(start)
    { }
    QDateTime now() const override { return m_now; }
    void set(const QDateTime &when) { m_now = when; }
    void setTime(const QTime &time) { m_now.setTime(time); }

private:
    QDateTime m_now;
};

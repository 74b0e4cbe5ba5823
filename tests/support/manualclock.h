#pragma once

#include "clock.h"

#include <QMutex>

// A clock that stands still until the test moves it. The server may read it on its own thread
// while the test moves it.
class ManualClock final : public relayhall::Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(10, 0)))
        : m_now(start)
    { }
    QDateTime now() const override
    {
        const QMutexLocker lock(&m_mutex);
        return m_now;
    }
    void set(const QDateTime &when)
    {
        const QMutexLocker lock(&m_mutex);
        m_now = when;
    }
    void setTime(const QTime &time)
    {
        const QMutexLocker lock(&m_mutex);
        m_now.setTime(time);
    }

private:
    mutable QMutex m_mutex;
    QDateTime m_now;
};

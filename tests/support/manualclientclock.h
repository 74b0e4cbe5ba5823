#pragma once

#include "clientclock.h"

// The client's clock, standing still until the test moves it; each move is told, so that the
// chat window looks at its waits at once.
class ManualClientClock final : public wisplet::Clock
{
public:
    explicit ManualClientClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(14, 2, 33)))
        : m_start(start)
    { }
    qint64 steadyMs() const override { return m_ms; }
    QDateTime localNow() const override { return m_start.addMSecs(m_ms); }
    void advance(qint64 ms)
    {
        m_ms += ms;
        emit moved();
    }

private:
    QDateTime m_start;
    qint64 m_ms = 0;
};

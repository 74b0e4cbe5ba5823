#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

namespace wisplet {

// The client's time: a steady count of milliseconds for its waits (the server's silence, a
// line's echo, a join's answer), which no change of the system's time or zone moves, and the
// local date and time for what the user reads. A test's clock stands still until the test moves
// it, and then says so.
class Clock : public QObject
{
    Q_OBJECT
public:
    virtual qint64 steadyMs() const = 0;
    virtual QDateTime localNow() const = 0;

signals:
    // The time has jumped: every wait is looked at again. The system's clock never says so.
    void moved();
};

class SystemClock final : public Clock
{
    Q_OBJECT
public:
    SystemClock() { m_start.start(); }
    qint64 steadyMs() const override { return m_start.elapsed(); }
    QDateTime localNow() const override { return QDateTime::currentDateTime(); }

private:
    QElapsedTimer m_start;
};

Clock &systemClock();

} // namespace wisplet

#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace relayhall {

// What sets the pace of the server's tick: a timer in the programs, the test's own hand in the
// suites.
class TickSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void ticked();
};

// A tick every interval, from creation on.
class TimerTicks final : public TickSource
{
    Q_OBJECT
public:
    explicit TimerTicks(std::chrono::milliseconds interval, QObject *parent = nullptr)
        : TickSource(parent)
    {
        connect(&m_timer, &QTimer::timeout, this, &TickSource::ticked);
        m_timer.start(interval);
    }

private:
    QTimer m_timer;
};

} // namespace relayhall

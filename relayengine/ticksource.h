#pragma once

#include <QObject>

#include <chrono>
#include <optional>

namespace relayhall {

// What sets the pace of the server's tick: a plain interval in the programs, which the relay's
// thread times itself, or the test's own hand in the suites, a tick at each ticked().
class TickSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The interval the relay's thread keeps by itself; none for a source that fires ticks.
    virtual std::optional<std::chrono::milliseconds> interval() const { return std::nullopt; }

signals:
    void ticked();
};

// A tick every interval, from the engine's start on. The relay's thread times it in its own
// wait on the socket, so an idle server wakes once a tick, in that thread alone.
class IntervalTicks final : public TickSource
{
    Q_OBJECT
public:
    explicit IntervalTicks(std::chrono::milliseconds interval, QObject *parent = nullptr)
        : TickSource(parent)
        , m_interval(interval)
    { }
    std::optional<std::chrono::milliseconds> interval() const override { return m_interval; }

private:
    std::chrono::milliseconds m_interval;
};

} // namespace relayhall

#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace relayhall {

// The headless server's log on a file descriptor, a line an entry. Entries are queued by the
// relay and written by a thread of the writer's own, so a reader that stops reading (a pipe
// nobody reads, a paused terminal, a stalled collector) or goes away costs log lines, never a
// relayed line. When the queue is full an entry is dropped and counted; once the output takes
// lines again, one line says how many were lost.
class LogWriter
{
public:
    static constexpr std::size_t DefaultCapacity = 16384;

    explicit LogWriter(int fd, std::size_t capacity = DefaultCapacity);
    // Leaves a write that is blocked to the end of the process: the thread owns what it uses.
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // From any thread; never waits for the output.
    void write(QStringView entry);
    // Waits at most ms milliseconds for what is queued now to be written; false if it was not.
    bool drain(int ms);
    // Entries dropped so far.
    quint64 dropped() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The local time of a log line, to the second with its offset from UTC; worked out once a second,
// as a busy log has many lines in each.
class LogClock
{
public:
    QString text(qint64 msecsSinceEpoch);

private:
    qint64 m_second = 0;
    QString m_text;
};

// One entry as one line: the local time with its offset from UTC, a space, the entry with its
// line breaks, backslashes and other control characters escaped, and a line feed.
QByteArray logLine(LogClock &clock, qint64 msecsSinceEpoch, QStringView entry);

} // namespace relayhall

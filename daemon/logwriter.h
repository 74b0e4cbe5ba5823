#pragma once

#include "journalrecord.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace relayhall {

// The name the log's entries go by in the journal, and its own notices start with.
inline constexpr char LogIdentifier[] = "relayhalld";

// The headless server's log: on a file descriptor, a line an entry with its local time (a
// terminal, a file, a pipe), or in the systemd journal, a record an entry (the journal keeps the
// time itself). Entries are queued by the relay and written by a thread of the writer's own, so
// an output that stops taking them (a pipe nobody reads, a paused terminal, a stalled journal)
// or goes away costs log lines, never a relayed line, and never holds up the program's exit.
// When the queue is full (of entries, or of text: a flood of long lines) an entry is dropped and
// counted; once the output takes entries again, one entry says how many were lost. The queue is
// one text and a list of where each entry lies in it, reused from one batch to the next:
// queuing an entry allocates nothing.
class LogWriter
{
public:
    static constexpr std::size_t DefaultCapacity = 16384;
    // The most characters the queue holds: room for hundreds of the longest entries, as they
    // are queued cut (see logEntryText).
    static constexpr qsizetype TextCapacity = qsizetype(1) << 21;

    explicit LogWriter(int fd, std::size_t capacity = DefaultCapacity);
    explicit LogWriter(std::shared_ptr<JournalSink> journal,
                       std::size_t capacity = DefaultCapacity);
    // Leaves a write that is blocked (in the output, in the journal's library) to the end of the
    // process: the thread owns what it uses.
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // From any thread; never waits for the output. In the journal, at the priority given: an
    // operator's action is a notice.
    void write(QStringView entry, LogPriority priority = LogPriority::Info);
    // Waits at most ms milliseconds for what is queued now to be written; false if it was not.
    // The program's exit waits here, never for the thread.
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
    const QByteArray &text(qint64 msecsSinceEpoch);

private:
    qint64 m_second = 0;
    QByteArray m_text;
};

// One entry as one line: the local time with its offset from UTC and a space, then the entry's
// text as appendLogText writes it, and a line feed.
class LogLines
{
public:
    // Appends the entry's line, in UTF-8, to what out holds.
    void append(QByteArray &out, qint64 msecsSinceEpoch, LogEntryText entry);
    void append(QByteArray &out, qint64 msecsSinceEpoch, QStringView entry)
    {
        append(out, msecsSinceEpoch, logEntryText(entry));
    }
    QByteArray line(qint64 msecsSinceEpoch, QStringView entry)
    {
        QByteArray out;
        append(out, msecsSinceEpoch, entry);
        return out;
    }

private:
    LogClock m_clock;
};

} // namespace relayhall

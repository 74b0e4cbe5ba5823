#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace relayhall {

// How the log's lines read: each with its local time (a terminal, a file, a pipe), or with its
// priority and no time of its own (the systemd journal, which keeps the time itself).
enum class LogForm { Timed, Journal };

// The headless server's log on a file descriptor, a line an entry. Entries are queued by the
// relay and written by a thread of the writer's own, so a reader that stops reading (a pipe
// nobody reads, a paused terminal, a stalled collector) or goes away costs log lines, never a
// relayed line. When the queue is full (of entries, or of text: a flood of long lines) an entry
// is dropped and counted; once the output takes lines again, one line says how many were lost.
// The queue is one text and a list of where each entry lies in it, reused from one batch to the
// next: queuing an entry allocates nothing.
class LogWriter
{
public:
    static constexpr std::size_t DefaultCapacity = 16384;
    // The most characters the queue holds: room for a few dozen of the longest entries.
    static constexpr qsizetype TextCapacity = qsizetype(1) << 21;

    explicit LogWriter(int fd, LogForm form = LogForm::Timed,
                       std::size_t capacity = DefaultCapacity);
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
    const QByteArray &text(qint64 msecsSinceEpoch);

private:
    qint64 m_second = 0;
    QByteArray m_text;
};

// One entry as one line: the local time with its offset from UTC and a space (timed), or its
// priority as the journal reads it ("<6>"), then the entry with its line breaks, backslashes
// and every other control character (C0, DEL and C1) escaped, and a line feed. An entry's text
// comes from strangers: nothing in it reaches a terminal as a control.
class LogLines
{
public:
    // The syslog priorities the log's lines carry.
    enum Priority { Warning = 4, Info = 6 };

    explicit LogLines(LogForm form = LogForm::Timed)
        : m_form(form)
    { }
    // Appends the entry's line, in UTF-8, to what out holds.
    void append(QByteArray &out, qint64 msecsSinceEpoch, QStringView entry,
                Priority priority = Info);
    QByteArray line(qint64 msecsSinceEpoch, QStringView entry, Priority priority = Info)
    {
        QByteArray out;
        append(out, msecsSinceEpoch, entry, priority);
        return out;
    }

private:
    LogForm m_form;
    LogClock m_clock;
};

} // namespace relayhall

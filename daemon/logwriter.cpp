#include "logwriter.h"

#include <QDateTime>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace relayhall {

struct LogWriter::State
{
    // Entries as they wait: their text one after another, and where each lies in it.
    struct Queue
    {
        struct Entry
        {
            qint64 when;
            qsizetype from;
            qsizetype size;
            qsizetype more; // cut off as it was queued
            LogPriority priority;
        };
        std::vector<Entry> entries;
        QString text;

        std::size_t size() const { return entries.size(); }
        bool empty() const { return entries.empty(); }
        void clear()
        {
            entries.clear();
            text.resize(0);
        }
    };

    State(int fd, std::shared_ptr<JournalSink> journal, std::size_t capacity)
        : fd(fd)
        , journal(std::move(journal))
        , capacity(capacity)
    { }

    static constexpr std::chrono::milliseconds WriteInterval { 100 };
    // What the writer keeps of its buffers between batches: a flood's share is given back.
    static constexpr qsizetype KeptBytes = 1 << 20;

    const int fd; // lines, without a journal
    const std::shared_ptr<JournalSink> journal;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable work; // entries queued, or the end
    std::condition_variable written; // the queue emptied by the writer
    Queue queue;
    bool writing = false; // the writer holds entries taken from the queue
    bool ending = false;
    bool draining = false;
    quint64 dropped = 0;
    quint64 droppedUntold = 0;
    bool outputGone = false; // the reader went away: nothing will be written again

    // Whether the writer should start on the queue before its interval is out.
    bool halfFull() const
    {
        return queue.size() >= capacity / 2 || queue.text.size() >= TextCapacity / 2;
    }

    // Writes all of the bytes; false when the output is gone for good.
    bool writeAll(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p { fd, POLLOUT, 0 }; // an output its reader made non-blocking
                ::poll(&p, 1, -1);
            } else {
                return false;
            }
        }
        return true;
    }

    // The dropped notice, then the entries, as lines written in one go; false when the output
    // is gone for good.
    bool writeLines(LogLines &lines, QByteArray &bytes, const QString &notice, const Queue &taken)
    {
        bytes.resize(0);
        if (!notice.isEmpty())
            lines.append(bytes, QDateTime::currentMSecsSinceEpoch(), notice);
        const QStringView text(taken.text);
        for (const Queue::Entry &e : taken.entries)
            lines.append(bytes, e.when, LogEntryText { text.sliced(e.from, e.size), e.more });
        const bool wrote = writeAll(bytes);
        if (bytes.capacity() > KeptBytes)
            bytes = QByteArray();
        return wrote;
    }

    // The dropped notice, then the entries, a record each; what the journal did not take is
    // dropped and told with the next notice.
    void sendRecords(JournalRecord &record, const QString &notice, quint64 untold,
                     const Queue &taken)
    {
        quint64 untoldAgain = 0;
        if (!notice.isEmpty()) {
            record.set(notice, LogPriority::Warning);
            if (!journal->send(record.fields(), JournalRecord::FieldCount))
                untoldAgain = untold; // told next time, with the ones after
        }
        const QStringView text(taken.text);
        quint64 lost = 0;
        for (const Queue::Entry &e : taken.entries) {
            record.set(LogEntryText { text.sliced(e.from, e.size), e.more }, e.priority);
            if (!journal->send(record.fields(), JournalRecord::FieldCount))
                ++lost;
        }
        if (untoldAgain + lost > 0) {
            const std::lock_guard lock(mutex);
            dropped += lost;
            droppedUntold += untoldAgain + lost;
        }
    }

    void run()
    {
        Queue taken;
        QByteArray bytes;
        LogLines lines;
        JournalRecord record(LogIdentifier);
        for (;;) {
            quint64 untold = 0;
            {
                std::unique_lock lock(mutex);
                writing = false;
                if (queue.empty())
                    written.notify_all();
                // Asleep while there is nothing to write. Woken by the first entry, it gathers
                // for WriteInterval (less when the queue fills, a drain or the end comes), so
                // that a busy relay pays a wake-up per gathering, not per entry.
                work.wait(lock, [this] { return ending || !queue.empty(); });
                work.wait_for(lock, WriteInterval,
                              [this] { return ending || draining || halfFull(); });
                draining = false;
                if (queue.empty())
                    return;
                std::swap(taken, queue); // the relay goes on in the buffers the writer emptied
                untold = droppedUntold;
                droppedUntold = 0;
                writing = true;
            }
            const QString notice = untold == 0
                ? QString()
                : QStringLiteral("%1: %2 log entries were dropped: the output did not take "
                                 "them in time.")
                      .arg(QLatin1String(LogIdentifier))
                      .arg(untold);
            bool wrote = true;
            if (journal)
                sendRecords(record, notice, untold, taken);
            else
                wrote = writeLines(lines, bytes, notice, taken);
            taken.clear();
            if (taken.text.capacity() > KeptBytes / 2)
                taken.text = QString();
            if (!wrote) {
                const std::lock_guard lock(mutex);
                outputGone = true;
                dropped += queue.size();
                queue.clear();
                writing = false;
                written.notify_all();
                return;
            }
        }
    }
};

LogWriter::LogWriter(int fd, std::size_t capacity)
    : m_state(std::make_shared<State>(fd, nullptr, capacity))
{
    std::thread([state = m_state] { state->run(); }).detach();
}

LogWriter::LogWriter(std::shared_ptr<JournalSink> journal, std::size_t capacity)
    : m_state(std::make_shared<State>(-1, std::move(journal), capacity))
{
    std::thread([state = m_state] { state->run(); }).detach();
}

LogWriter::~LogWriter()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->ending = true;
    m_state->work.notify_all();
}

void LogWriter::write(QStringView entry, LogPriority priority)
{
    State &s = *m_state;
    const qint64 when = QDateTime::currentMSecsSinceEpoch();
    const LogEntryText cut = logEntryText(entry);
    bool wake = false;
    {
        const std::lock_guard lock(s.mutex);
        if (s.outputGone || s.queue.size() >= s.capacity
            || s.queue.text.size() + cut.kept.size() > TextCapacity) {
            ++s.dropped;
            if (!s.outputGone)
                ++s.droppedUntold;
            return;
        }
        const bool wasHalfFull = s.halfFull();
        s.queue.entries.push_back(
            { when, s.queue.text.size(), cut.kept.size(), cut.more, priority });
        s.queue.text.append(cut.kept);
        wake = s.queue.size() == 1 || (!wasHalfFull && s.halfFull());
    }
    if (wake)
        s.work.notify_one();
}

bool LogWriter::drain(int ms)
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    s.draining = true;
    s.work.notify_one();
    return s.written.wait_for(lock, std::chrono::milliseconds(ms),
                              [&s] { return s.outputGone || (s.queue.empty() && !s.writing); });
}

quint64 LogWriter::dropped() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->dropped;
}

const QByteArray &LogClock::text(qint64 msecsSinceEpoch)
{
    const qint64 second
        = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : -((999 - msecsSinceEpoch) / 1000);
    if (second != m_second || m_text.isEmpty()) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
        // With its offset, so that the hour repeated when the clocks go back reads unambiguously.
        m_text = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate).toLatin1();
        m_second = second;
    }
    return m_text;
}

void LogLines::append(QByteArray &out, qint64 msecsSinceEpoch, LogEntryText entry)
{
    out += m_clock.text(msecsSinceEpoch);
    out += ' ';
    appendLogText(out, entry);
    out += '\n';
}

} // namespace relayhall

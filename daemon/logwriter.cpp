#include "logwriter.h"

#include <QDateTime>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace relayhall {

struct LogWriter::State
{
    struct Entry
    {
        qint64 when;
        QString text;
    };

    State(int fd, LogForm form, std::size_t capacity)
        : fd(fd)
        , form(form)
        , capacity(capacity)
    { }

    static constexpr std::chrono::milliseconds WriteInterval { 20 };

    const int fd;
    const LogForm form;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable work; // entries queued, or the end
    std::condition_variable written; // the queue emptied by the writer
    std::deque<Entry> queue;
    bool writing = false; // the writer holds entries taken from the queue
    bool ending = false;
    bool draining = false;
    quint64 dropped = 0;
    quint64 droppedUntold = 0;
    bool outputGone = false; // the reader went away: nothing will be written again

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

    void run()
    {
        std::vector<Entry> taken;
        LogLines lines(form);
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
                work.wait_for(lock, WriteInterval, [this] {
                    return ending || draining || queue.size() >= capacity / 2;
                });
                draining = false;
                if (queue.empty())
                    return;
                taken.assign(std::make_move_iterator(queue.begin()),
                             std::make_move_iterator(queue.end()));
                queue.clear();
                untold = droppedUntold;
                droppedUntold = 0;
                writing = true;
            }
            QByteArray bytes;
            if (untold > 0) {
                bytes += lines.line(QDateTime::currentMSecsSinceEpoch(),
                                    QStringLiteral("relayhalld: %1 log entries were dropped: the "
                                                   "output did not take them in time.")
                                        .arg(untold),
                                    LogLines::Warning);
            }
            for (const Entry &e : taken)
                bytes += lines.line(e.when, e.text);
            taken.clear();
            if (!writeAll(bytes)) {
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

LogWriter::LogWriter(int fd, LogForm form, std::size_t capacity)
    : m_state(std::make_shared<State>(fd, form, capacity))
{
    std::thread([state = m_state] { state->run(); }).detach();
}

LogWriter::~LogWriter()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->ending = true;
    m_state->work.notify_all();
}

void LogWriter::write(QStringView entry)
{
    State &s = *m_state;
    const qint64 when = QDateTime::currentMSecsSinceEpoch();
    bool wake = false;
    {
        const std::lock_guard lock(s.mutex);
        if (s.outputGone || s.queue.size() >= s.capacity) {
            ++s.dropped;
            if (!s.outputGone)
                ++s.droppedUntold;
            return;
        }
        s.queue.push_back({ when, entry.toString() });
        wake = s.queue.size() == 1 || s.queue.size() == s.capacity / 2;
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

QString LogClock::text(qint64 msecsSinceEpoch)
{
    const qint64 second
        = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : -((999 - msecsSinceEpoch) / 1000);
    if (second != m_second || m_text.isEmpty()) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
        // With its offset, so that the hour repeated when the clocks go back reads unambiguously.
        m_text = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
        m_second = second;
    }
    return m_text;
}

QByteArray LogLines::line(qint64 msecsSinceEpoch, QStringView entry, Priority priority)
{
    QString line = m_form == LogForm::Journal ? QStringLiteral("<%1>").arg(int(priority))
                                              : m_clock.text(msecsSinceEpoch) + u' ';
    line.reserve(line.size() + entry.size() + 8);
    for (const QChar c : entry) {
        if (c == u'\r')
            line += QStringLiteral("\\r");
        else if (c == u'\n')
            line += QStringLiteral("\\n");
        else if (c == u'\\')
            line += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line.toUtf8() + '\n';
}

} // namespace relayhall

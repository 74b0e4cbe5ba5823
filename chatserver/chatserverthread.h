#pragma once

#include "chatserver.h"
#include "processorsplit.h"
#include "textfeed.h"
#include "udpendpoint.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace relayhall {

// The chat server on a thread of its own, for a window. The thread waits in the system call on
// the socket, as a bare relay would, and on a wake-up for the calls below; nothing the window
// does (drawing a long log, a modal box, a slow desktop) holds up a line. Each call waits until
// the server's thread has done it; that thread never waits for the caller's. The log and the
// user list come back through a feed and a signal.
class ChatServerThread final : public QThread
{
    Q_OBJECT
public:
    ChatServerThread(int port, const Clock &clock, QObject *parent = nullptr);
    ~ChatServerThread() override;

    // Read by the server's thread when a datagram arrives and at every tick.
    void setGuarded(bool guarded) { m_guarded = guarded; }
    void setIdleLimit(std::optional<qint64> minutes) { m_idleLimit = minutes.value_or(NoLimit); }

    bool listen();
    net::EndpointError lastError() const;
    bool isListening() const;
    QList<QByteArray> tick();
    bool kick(QByteArrayView name);
    void shutdown();
    void setLogText(const QString &text);
    // The slot table as it stands.
    Clients clients() const;
    net::UdpEndpoint::SendCounts sendCounts() const;

    // The log's changes, handed over after every batch of datagrams, every tick and every call
    // above; logChanged() is raised when the feed says its reader must be woken.
    text::TextFeed &logFeed() { return m_logFeed; }
    // Hands over whatever the log has that the feed has not yet.
    void flushLog();
    // The used slots' names as the last tick found them; usersChanged() is raised when a tick
    // changed them.
    QList<QByteArray> userNames() const;

signals:
    void logChanged();
    void usersChanged();

protected:
    void run() override;

private:
    static constexpr qint64 NoLimit = -1;

    struct Call
    {
        const std::function<void()> *work;
        std::promise<void> *done;
    };
    void callAndWait(const std::function<void()> &work) const;
    template<typename Work>
    auto call(Work work) const;
    void takeCalls();
    void tickNow();
    void publishLog();

    const int m_port;
    const Clock &m_clock;
    ChatServer *m_server = nullptr; // made, used and deleted on the server's thread
    bool m_stopping = false; // the server's thread's own
    std::atomic<bool> m_guarded = false;
    std::atomic<qint64> m_idleLimit = NoLimit;

    ProcessorSplit m_split;
    int m_wakeFd = -1;
    mutable QMutex m_callsMutex;
    mutable std::vector<Call> m_calls;

    text::TextFeed m_logFeed;
    mutable QMutex m_namesMutex;
    QList<QByteArray> m_names;
};

} // namespace relayhall

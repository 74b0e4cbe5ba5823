/*
 * Runs a ChatServer on a thread of its own and lets other threads use it through blocking calls. A
 * call queues its work, wakes the thread through an eventfd and sleeps until its promise is kept;
 * run() polls that descriptor and the socket in turn. Log text and user names come back through
 * the feed and a list under a mutex. A call made on the server's own thread would wait for itself
 * for ever.
 */
#include "chatserverthread.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <type_traits>
#include <unistd.h>

namespace relayhall {

// Runs the work on the server's thread and waits for its result.
template<typename Work>
auto ChatServerThread::call(Work work) const
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        callAndWait(work);
    } else {
        // An optional, so that a result type needs no default constructor.
        std::optional<Result> result;
        callAndWait([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

ChatServerThread::ChatServerThread(int port, const Clock &clock, QObject *parent)
    : QThread(parent)
    , m_port(port)
    , m_clock(clock)
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wakeFd < 0)
        qFatal("The relay thread cannot be woken: %s", std::strerror(errno));
    setObjectName(QStringLiteral("relay"));
    start();
}

ChatServerThread::~ChatServerThread()
{
    // The flag is set by a call, so it is written and read on the server's thread alone, and calls
    // queued earlier are done first.
    call([this] { m_stopping = true; });
    wait();
    ::close(m_wakeFd);
}

void ChatServerThread::callAndWait(const std::function<void()> &work) const
{
    std::promise<void> done;
    {
        const QMutexLocker lock(&m_callsMutex);
        // Both pointers lead into frames of the waiting caller, so this function must not return
        // before the promise is kept.
        m_calls.push_back({ &work, &done });
    }
    // Written after the call is queued: the other way round, the thread could reset the counter,
    // find no call and sleep on.
    const quint64 one = 1;
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    done.get_future().wait();
}

void ChatServerThread::run()
{
    m_split.takeRelayProcessor();
    ChatServer server(m_port, m_clock);
    m_server = &server;
    server.setGuarded([this] { return m_guarded.load(); });
    server.setIdleLimit([this]() -> std::optional<qint64> {
        const qint64 limit = m_idleLimit;
        return limit == NoLimit ? std::nullopt : std::optional(limit);
    });
    QDeadlineTimer nextTick(ChatServer::TickInterval);
    while (!m_stopping) {
        pollfd waits[2]
            = { { m_wakeFd, POLLIN, 0 }, { server.endpoint().descriptor(), POLLIN, 0 } };
        // Zero once the tick is due: poll() then only looks, and the tick runs in this turn.
        const qint64 untilTick = nextTick.remainingTime();
        if (::poll(waits, 2, int(untilTick)) < 0)
            continue; // interrupted, or short of memory for a moment: the calls still wait
        if (waits[1].revents != 0) {
            server.endpoint().takeArrivals();
            publishLog();
        }
        if (waits[0].revents != 0)
            takeCalls();
        // Checked on every turn, not only when poll() times out, so a steady flow of datagrams
        // does not put the tick off.
        if (nextTick.hasExpired()) {
            tickNow();
            nextTick.setRemainingTime(ChatServer::TickInterval);
        }
    }
    m_server = nullptr;
}

void ChatServerThread::takeCalls()
{
    // One read resets the counter, however many calls were signalled. It comes before the swap, so
    // a call queued after the swap still has a wake-up to come.
    quint64 count = 0;
    while (::read(m_wakeFd, &count, sizeof count) < 0 && errno == EINTR) { }
    std::vector<Call> calls;
    {
        const QMutexLocker lock(&m_callsMutex);
        calls.swap(m_calls);
    }
    for (const Call &c : calls) {
        (*c.work)();
        // Before the promise is kept, so a released caller finds the log's changes in the feed
        // already; flushLog() rests on this.
        publishLog();
        c.done->set_value();
    }
}

void ChatServerThread::tickNow()
{
    const QList<QByteArray> names = m_server->tick();
    publishLog();
    {
        const QMutexLocker lock(&m_namesMutex);
        if (names == m_names)
            return; // the window is not woken for nothing: see TextFeed
        m_names = names;
    }
    // Raised after the lock is released: a directly connected slot that called userNames() would
    // otherwise block on the same mutex.
    emit usersChanged();
}

void ChatServerThread::publishLog()
{
    if (m_logFeed.publish(m_server->log().buffer()))
        emit logChanged();
}

bool ChatServerThread::listen()
{
    return call([this] { return m_server->listen(); });
}

net::EndpointError ChatServerThread::lastError() const
{
    return call([this] { return m_server->lastError(); });
}

bool ChatServerThread::isListening() const
{
    return call([this] { return m_server->endpoint().isBound(); });
}

QList<QByteArray> ChatServerThread::tick()
{
    call([this] { tickNow(); });
    return userNames();
}

bool ChatServerThread::kick(QByteArrayView name)
{
    return call([this, name] { return m_server->kick(name); });
}

void ChatServerThread::shutdown()
{
    call([this] { m_server->shutdown(); });
}

void ChatServerThread::setLogText(const QString &text)
{
    call([this, &text] { m_server->log().setText(text); });
}

Clients ChatServerThread::clients() const
{
    return call([this] { return m_server->clients(); });
}

net::UdpEndpoint::SendCounts ChatServerThread::sendCounts() const
{
    return call([this] { return m_server->endpoint().sendCounts(); });
}

void ChatServerThread::flushLog()
{
    call([] {}); // every call hands over the log's changes
}

QList<QByteArray> ChatServerThread::userNames() const
{
    const QMutexLocker lock(&m_namesMutex);
    return m_names;
}

} // namespace relayhall

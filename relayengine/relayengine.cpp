#include "relayengine.h"

#include "ticksource.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sys/epoll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace relayhall {

RelayEngine::RelayEngine(int port, const Clock &clock, TickSource &ticks, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_clock(clock)
    , m_tickInterval(ticks.interval())
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wakeFd < 0)
        qFatal("The relay thread cannot be woken: %s", std::strerror(errno));
    qRegisterMetaType<EngineSnapshot>();
    qRegisterMetaType<net::EndpointError>();
    // A plain interval is kept by the relay's thread in its own wait; a source that fires
    // ticks (the tests') posts each.
    if (!m_tickInterval)
        connect(&ticks, &TickSource::ticked, this, &RelayEngine::tick);
    m_thread = std::thread([this] {
        run();
        const std::lock_guard lock(m_endMutex);
        m_ended = true;
        m_endSignal.notify_all();
    });
    ::pthread_setname_np(m_thread.native_handle(), "relay");
}

RelayEngine::~RelayEngine()
{
    finish();
    ::close(m_wakeFd);
}

void RelayEngine::post(Order order)
{
    bool wake = false;
    {
        const QMutexLocker lock(&m_ordersMutex);
        if (m_finished)
            return;
        wake = m_orders.empty(); // later orders find the relay awake already
        m_orders.push_back(std::move(order));
    }
    if (wake) {
        const quint64 one = 1;
        while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    }
}

void RelayEngine::finish()
{
    if (!std::exchange(m_closing, true))
        emit closing();
    post([this](ChatServer &server) {
        server.shutdown();
        m_stopping = true;
    });
    {
        const QMutexLocker lock(&m_ordersMutex);
        m_finished = true;
    }
    if (!m_thread.joinable())
        return;
    {
        std::unique_lock lock(m_endMutex);
        if (!m_endSignal.wait_for(lock, std::chrono::milliseconds(FinishLimitMs),
                                  [this] { return m_ended; })) {
            // Only a system that no longer runs the relay's thread gets here: the thread still
            // uses this object, so it is waited for after all.
            qWarning("The relay has not ended after %d ms; waiting for it.", FinishLimitMs);
        }
    }
    m_thread.join();
}

void RelayEngine::run()
{
    using std::chrono::steady_clock;
    ChatServer server(m_port, m_clock);
    // One wait set for the whole run: the wake-up and, once bound, the socket. It stays
    // registered, so a wait does not set the watch up anew each time as poll() would.
    enum Source : std::uint32_t { Orders, Socket };
    const int waits = ::epoll_create1(EPOLL_CLOEXEC);
    if (waits < 0)
        qFatal("The relay thread cannot wait: %s", std::strerror(errno));
    epoll_event orders { EPOLLIN, { .u32 = Orders } };
    ::epoll_ctl(waits, EPOLL_CTL_ADD, m_wakeFd, &orders);
    bool watchingSocket = false;
    steady_clock::time_point nextTick
        = steady_clock::now() + m_tickInterval.value_or(std::chrono::milliseconds(0));
    while (!m_stopping) {
        if (!watchingSocket && server.socket().descriptor() >= 0) {
            epoll_event readable { EPOLLIN, { .u32 = Socket } };
            ::epoll_ctl(waits, EPOLL_CTL_ADD, server.socket().descriptor(), &readable);
            watchingSocket = true;
        }
        int timeout = -1; // no tick of its own: only orders and datagrams wake it
        if (m_tickInterval) {
            const auto left
                = std::chrono::ceil<std::chrono::milliseconds>(nextTick - steady_clock::now());
            timeout = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        epoll_event ready[2];
        const int count = ::epoll_wait(waits, ready, 2, timeout);
        bool ordered = false, arrived = false;
        for (int i = 0; i < count; ++i) {
            ordered = ordered || ready[i].data.u32 == Orders;
            arrived = arrived || ready[i].data.u32 == Socket;
        }
        if (arrived) {
            server.takeArrivals();
            publishLog(server);
        }
        if (ordered)
            takeOrders(server);
        if (m_tickInterval && !m_stopping && steady_clock::now() >= nextTick) {
            runTick(server);
            publishLog(server);
            // Behind by more than a tick (a suspended machine): the next one an interval on.
            nextTick = std::max(nextTick + *m_tickInterval, steady_clock::now());
        }
    }
    ::close(waits);
}

void RelayEngine::runTick(ChatServer &server)
{
    const QList<QByteArray> names = server.tick();
    if (names == m_names)
        return; // the owner is not woken for nothing
    m_names = names;
    report([this, names] { emit usersChanged(names); });
}

void RelayEngine::takeOrders(ChatServer &server)
{
    quint64 count = 0;
    while (::read(m_wakeFd, &count, sizeof count) < 0 && errno == EINTR) { }
    std::vector<Order> orders;
    {
        const QMutexLocker lock(&m_ordersMutex);
        orders.swap(m_orders);
    }
    for (Order &order : orders) {
        order(server);
        publishLog(server);
        if (m_stopping)
            break;
    }
}

void RelayEngine::publishLog(ChatServer &server)
{
    if (m_logFeed.publish(server.log().buffer()))
        report([this] { emit logChanged(); });
}

template<typename Signal>
void RelayEngine::report(Signal signal)
{
    QMetaObject::invokeMethod(this, std::move(signal), Qt::QueuedConnection);
}

void RelayEngine::listen()
{
    post([this](ChatServer &server) {
        const bool ok = server.listen();
        const quint16 bound = ok ? quint16(server.socket().LocalPort()) : 0;
        report([this, ok, bound, error = ok ? net::EndpointError() : server.lastError()] {
            emit listened(ok, error, bound);
        });
    });
}

void RelayEngine::tick()
{
    post([this](ChatServer &server) { runTick(server); });
}

void RelayEngine::kick(const QByteArray &name)
{
    post([this, name](ChatServer &server) {
        report([this, name, found = server.kick(name)] { emit kicked(name, found); });
    });
}

void RelayEngine::shutdown()
{
    if (!std::exchange(m_closing, true))
        emit closing();
    post([](ChatServer &server) { server.shutdown(); });
}

void RelayEngine::setGuarded(bool guarded)
{
    post([guarded](ChatServer &server) { server.setGuarded(guarded); });
}

void RelayEngine::setIdleLimit(std::optional<qint64> minutes)
{
    post([minutes](ChatServer &server) { server.setIdleLimit(minutes); });
}

void RelayEngine::setLogText(const QString &text)
{
    post([text](ChatServer &server) { server.log().setText(text); });
}

void RelayEngine::setEntryListener(std::function<void(QStringView)> listener)
{
    post([listener = std::move(listener)](ChatServer &server) {
        server.log().setEntryListener(listener);
    });
}

void RelayEngine::requestSnapshot()
{
    post([this](ChatServer &server) {
        const EngineSnapshot snapshot { server.clients(), server.socket().sendCounts(),
                                        server.socket().isBound() };
        report([this, snapshot] { emit snapshotTaken(snapshot); });
    });
}

} // namespace relayhall

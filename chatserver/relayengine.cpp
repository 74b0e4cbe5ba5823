/*
 * Runs a ChatServer on a thread of its own and gives it orders that the caller does not wait for.
 * post() queues a function under a mutex and wakes the thread through an eventfd; run() handles
 * arrivals first, then takes the whole queue. Results come back as signals, and log changes go to
 * the feed. finish() is the exception that blocks, and no order posted behind its own is carried
 * out.
 */
#include "relayengine.h"

#include "ticksource.h"

#include <QThread>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace relayhall {

RelayEngine::RelayEngine(int port, const Clock &clock, TickSource &ticks, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_clock(clock)
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wakeFd < 0)
        qFatal("The relay thread cannot be woken: %s", std::strerror(errno));
    // Signals raised on the relay's thread carry these types to objects on other threads, and a
    // queued connection must be able to copy them.
    qRegisterMetaType<EngineSnapshot>();
    qRegisterMetaType<net::EndpointError>();
    connect(&ticks, &TickSource::ticked, this, &RelayEngine::tick);
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("relay"));
    m_thread->start();
}

RelayEngine::~RelayEngine()
{
    // The thread polls m_wakeFd until finish() has waited for it, so the descriptor may be closed
    // only afterwards.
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
        // Decided under the lock that takeOrders() swaps under: an order either joins a batch not
        // yet taken or finds the queue empty and wakes the relay. Three orders posted before the
        // relay takes the first cost one write.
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
    // Stopping is an order too, so those posted earlier are carried out first and the users are
    // told before the loop ends.
    post([this](ChatServer &server) {
        server.shutdown();
        m_stopping = true;
    });
    {
        const QMutexLocker lock(&m_ordersMutex);
        m_finished = true;
    }
    // A second call, such as the destructor's after an explicit finish(), posts nothing and ends
    // here.
    if (!m_thread)
        return;
    if (!m_thread->wait(QDeadlineTimer(FinishLimitMs))) {
        // Only a system that no longer runs the relay's thread gets here: the thread still
        // uses this object, so it is waited for after all.
        qWarning("The relay has not ended after %d ms; waiting for it.", FinishLimitMs);
        m_thread->wait();
    }
    delete m_thread;
    m_thread = nullptr;
}

void RelayEngine::run()
{
    ChatServer server(m_port, m_clock);
    while (!m_stopping) {
        const int socket = server.endpoint().descriptor();
        pollfd waits[2] = { { m_wakeFd, POLLIN, 0 }, { socket, POLLIN, 0 } };
        // Without a socket only the wake-up is watched. No time limit is needed, since the tick
        // arrives as an order.
        if (::poll(waits, socket >= 0 ? 2 : 1, -1) < 0)
            continue; // interrupted, or short of memory for a moment: the orders still wait
        if (socket >= 0 && waits[1].revents != 0) {
            server.endpoint().takeArrivals();
            publishLog(server);
        }
        if (waits[0].revents != 0)
            takeOrders(server);
    }
}

bool RelayEngine::takeOrders(ChatServer &server)
{
    // The counter is reset before the swap; an order that finds the queue empty after the swap
    // writes a new wake-up.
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
        // Orders behind the stopping one in this batch are dropped unrun.
        if (m_stopping)
            break;
    }
    return !orders.empty();
}

void RelayEngine::publishLog(ChatServer &server)
{
    if (m_logFeed.publish(server.log().buffer()))
        emit logChanged();
}

void RelayEngine::listen()
{
    post([this](ChatServer &server) {
        const bool ok = server.listen();
        emit listened(ok, ok ? net::EndpointError() : server.lastError());
    });
}

void RelayEngine::tick()
{
    post([this](ChatServer &server) {
        const QList<QByteArray> names = server.tick();
        if (names == m_names)
            return; // the owner is not woken for nothing
        m_names = names;
        emit usersChanged(names);
    });
}

void RelayEngine::kick(const QByteArray &name)
{
    // The name is captured by value, because the order may run after the caller's array is gone.
    post([this, name](ChatServer &server) { emit kicked(name, server.kick(name)); });
}

void RelayEngine::shutdown()
{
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
    // All the parts are read within one order, so no datagram is handled between them and they
    // belong together.
    post([this](ChatServer &server) {
        emit snapshotTaken(
            { server.clients(), server.endpoint().sendCounts(), server.endpoint().isBound() });
    });
}

} // namespace relayhall

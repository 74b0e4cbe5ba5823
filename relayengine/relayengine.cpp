#include "relayengine.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace relayhall {

RelayEngine::RelayEngine(int port, const Clock &clock,
                         std::optional<std::chrono::milliseconds> tickInterval, QObject *parent)
    : RelayEngine(port, clock, tickInterval, EntryListener(), parent)
{ }

RelayEngine::RelayEngine(int port, const Clock &clock,
                         std::optional<std::chrono::milliseconds> tickInterval,
                         EntryListener entries, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_clock(clock)
    , m_tickInterval(tickInterval)
    , m_entries(std::move(entries))
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_entries)
        m_logFeed.emplace();
    if (m_wakeFd < 0)
        qFatal("The relay thread cannot be woken: %s", std::strerror(errno));
    openWakeSocket();
    qRegisterMetaType<EngineSnapshot>();
    qRegisterMetaType<RoomRules>();
    qRegisterMetaType<KickOutcome>();
    qRegisterMetaType<protocol::EndpointError>();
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
    if (m_wakeSocket >= 0)
        ::close(m_wakeSocket);
}

void RelayEngine::openWakeSocket()
{
    // Without it, the relay waits on its socket and the eventfd together.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        ::close(fd);
        return;
    }
    m_wakeSocket = fd;
    m_wakeSourcePort = ntohs(local.sin_port);
}

bool RelayEngine::sendWakeDatagram(quint16 port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    for (;;) {
        if (::sendto(m_wakeSocket, nullptr, 0, 0, reinterpret_cast<const sockaddr *>(&to),
                     sizeof to)
            == 0)
            return true;
        // A full buffer means the relay has datagrams of ours to read already.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void RelayEngine::wakeRelay(quint16 port)
{
    // Waiting on its socket alone, the relay is woken by a datagram of ours, an empty one;
    // otherwise (before it listens, or where the loopback carries nothing: the interface down)
    // by the eventfd. A datagram the system refuses moves the relay to the eventfd for good;
    // an order that finds it in a read begun before that waits for the read's end, a datagram
    // or the tick.
    if (port != 0) {
        if (sendWakeDatagram(port))
            return;
        m_wakesSent.fetch_sub(1); // never to be read
        m_wakeTo.store(0);
    }
    const quint64 one = 1;
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
}

void RelayEngine::post(Order order)
{
    bool wake = false;
    quint16 port = 0;
    {
        const QMutexLocker lock(&m_ordersMutex);
        if (m_finished)
            return;
        wake = m_orders.empty(); // later orders find the relay awake already
        // Counted before the relay can see the order: a hand-over reads every one first.
        port = m_wakeTo.load();
        if (wake && port != 0)
            m_wakesSent.fetch_add(1);
        m_orders.push_back(std::move(order));
        m_ordersWaiting.store(true);
    }
    if (wake)
        wakeRelay(port);
}

void RelayEngine::finish()
{
    if (!std::exchange(m_closing, true))
        emit closing();
    post([this](ChatServer &server) {
        server.shutdown();
        m_stopping = true;
    });
    endThread();
}

int RelayEngine::handOver()
{
    if (!std::exchange(m_closing, true))
        emit closing();
    post([this](ChatServer &server) {
        // Every wake-up datagram of ours is read first (the lines before it relayed as ever):
        // the next run would take one left in the socket for a stranger's empty line. One that
        // a full socket dropped never comes: the wait for it is bounded.
        const auto deadline = std::chrono::steady_clock::now() + HandOverDrain;
        server.socket().setWaitLimit(std::chrono::milliseconds(10));
        while (server.socket().ignoredCount() < m_wakesSent.load()
               && std::chrono::steady_clock::now() < deadline)
            server.takeArrivals(true);
        m_handedSocket = server.handOver();
        m_stopping = true;
    });
    endThread();
    return std::exchange(m_handedSocket, -1);
}

void RelayEngine::endThread()
{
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
    using namespace std::chrono;
    ChatServer server(m_port, m_clock);
    if (m_entries)
        server.log().sendEntriesTo(m_entries);
    steady_clock::time_point nextTick
        = steady_clock::now() + m_tickInterval.value_or(milliseconds(0));
    microseconds waitLimit { 0 }; // the socket's, as last set: 0, none
    while (!m_stopping) {
        const int socket = server.socket().descriptor();
        if (socket < 0) {
            // Not listening: only orders and the tick wake it.
            pollfd orders { m_wakeFd, POLLIN, 0 };
            if (::poll(&orders, 1, pollTimeout(nextTick)) > 0)
                takeOrders(server);
            else if (m_logHeld)
                publishLog(server, false);
        } else {
            // Listening, it waits in the read itself, as a bare relay does: one system call a
            // wake-up. Orders end the wait with a datagram of the owner's; the tick, with the
            // socket's wait limit, set again only once it has drifted by WaitSlack from the time
            // to the tick (the limit holds from the start of each wait). Where the owner's
            // datagrams do not get through, it waits on the socket and the eventfd together.
            if (m_wakeTo.load() == 0) {
                waitWithOrders(server, socket, nextTick);
            } else {
                microseconds wanted { 0 };
                if (m_tickInterval)
                    wanted = std::max(microseconds(1),
                                      ceil<microseconds>(nextTick - steady_clock::now()));
                // The log's held changes are offered again when the wait ends, however quiet.
                if (m_logHeld)
                    wanted = wanted.count() == 0 ? LogHold : std::min(wanted, LogHold);
                if (wanted.count() == 0 ? waitLimit.count() != 0
                                        : (waitLimit.count() == 0 || wanted + WaitSlack < waitLimit
                                           || wanted > waitLimit + WaitSlack)) {
                    if (server.socket().setWaitLimit(wanted))
                        waitLimit = wanted;
                }
                // Orders posted before it listened came with no datagram: they are taken first.
                if (!m_ordersWaiting.load()) {
                    server.takeArrivals(true);
                    publishLog(server, true);
                }
                if (m_ordersWaiting.load())
                    takeOrders(server);
            }
        }
        if (m_tickInterval && !m_stopping && steady_clock::now() >= nextTick) {
            runTick(server);
            publishLog(server);
            // Behind by more than a tick (a suspended machine): the next one an interval on.
            nextTick = std::max(nextTick + *m_tickInterval, steady_clock::now());
        }
    }
    if (m_logHeld)
        publishLog(server, false); // the last of it, for whoever reads on
}

int RelayEngine::pollTimeout(std::chrono::steady_clock::time_point nextTick) const
{
    using namespace std::chrono;
    int timeout = -1;
    if (m_tickInterval) {
        const auto left = ceil<milliseconds>(nextTick - steady_clock::now());
        timeout = int(std::max<milliseconds::rep>(0, left.count()));
    }
    if (m_logHeld) {
        const int hold = int(ceil<milliseconds>(LogHold).count());
        timeout = timeout < 0 ? hold : std::min(timeout, hold);
    }
    return timeout;
}

void RelayEngine::waitWithOrders(ChatServer &server, int socket,
                                 std::chrono::steady_clock::time_point nextTick)
{
    pollfd waits[2] { { socket, POLLIN, 0 }, { m_wakeFd, POLLIN, 0 } };
    if (::poll(waits, 2, pollTimeout(nextTick)) <= 0) {
        if (m_logHeld)
            publishLog(server, false);
        return;
    }
    if (waits[0].revents != 0) {
        server.takeArrivals(false);
        publishLog(server, true);
    }
    if (waits[1].revents != 0 || m_ordersWaiting.load())
        takeOrders(server);
}

void RelayEngine::runTick(ChatServer &server)
{
    const QList<QByteArray> names = server.tick();
    reportMutes(server); // a muted user gone is no longer muted
    if (names == m_names)
        return; // the owner is not woken for nothing
    m_names = names;
    report([this, names] { emit usersChanged(names); });
}

void RelayEngine::reportMutes(ChatServer &server)
{
    QList<QByteArray> names = server.mutedNames();
    if (names == m_muted)
        return;
    m_muted = names;
    report([this, names] { emit mutesChanged(names); });
}

void RelayEngine::takeOrders(ChatServer &server)
{
    quint64 count = 0;
    while (::read(m_wakeFd, &count, sizeof count) < 0 && errno == EINTR) { }
    std::vector<Order> orders;
    {
        const QMutexLocker lock(&m_ordersMutex);
        orders.swap(m_orders);
        m_ordersWaiting.store(false);
    }
    for (Order &order : orders) {
        order(server);
        publishLog(server);
        if (m_stopping)
            break;
    }
}

void RelayEngine::publishLog(ChatServer &server, bool mayHold)
{
    if (!m_logFeed)
        return;
    // A batch's lines may wait for the next batch; what an order or a tick wrote is handed over
    // at once, before anything the order answers reaches the owner.
    text::TextFeed::Offer offer;
    if (mayHold)
        offer = m_logFeed->offer(server.log().buffer(), std::chrono::steady_clock::now());
    else
        offer.wake = m_logFeed->publish(server.log().buffer());
    m_logHeld = offer.held;
    if (offer.wake)
        report([this] { emit logChanged(); });
}

template<typename Signal>
void RelayEngine::report(Signal signal)
{
    QMetaObject::invokeMethod(this, std::move(signal), Qt::QueuedConnection);
}

void RelayEngine::listen()
{
    post([this](ChatServer &server) { reportListening(server, server.listen()); });
}

void RelayEngine::takeOver(int socket, int stateFile)
{
    post([this, socket, stateFile](ChatServer &server) {
        reportListening(server, server.takeOver(socket, stateFile));
    });
}

void RelayEngine::keepStateIn(int stateFile)
{
    post([stateFile](ChatServer &server) { server.keepStateIn(stateFile); });
}

void RelayEngine::reportListening(ChatServer &server, bool ok)
{
    const quint16 bound = ok ? quint16(server.socket().LocalPort()) : 0;
    // The owner's datagrams end the relay's read only where the loopback carries them: the
    // first goes now, and is read and dropped like every other.
    if (ok && m_wakeSourcePort != 0) {
        server.socket().ignoreSource(INADDR_LOOPBACK, m_wakeSourcePort);
        if (sendWakeDatagram(bound)) {
            m_wakesSent.fetch_add(1);
            m_wakeTo.store(bound);
        }
    }
    report([this, ok, bound, error = ok ? protocol::EndpointError() : server.lastError()] {
        emit listened(ok, error, bound);
    });
    if (ok) {
        report([this, descriptor = server.socket().descriptor()] { emit socketReady(descriptor); });
    }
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

void RelayEngine::setSettings(const ServerSettings &settings)
{
    post([settings](ChatServer &server) { server.setSettings(settings); });
}

void RelayEngine::setLogText(const QString &text)
{
    post([text](ChatServer &server) { server.log().setText(text); });
}

void RelayEngine::setRules(const RoomRules &rules)
{
    post([this, rules](ChatServer &server) {
        if (rules == server.rules())
            return;
        server.setRules(rules);
        report([this, rules] { emit rulesChanged(rules); });
    });
}

void RelayEngine::mute(const QByteArray &name, bool muted)
{
    post([this, name, muted](ChatServer &server) {
        const bool found = server.mute(name, muted);
        report([this, name, muted, found] { emit this->muted(name, muted, found); });
        reportMutes(server);
    });
}

EngineSnapshot RelayEngine::snapshotOf(ChatServer &server)
{
    return { server.clients(),     server.socket().sendCounts(), server.socket().isBound(),
             server.rules(),       server.mutedNames(),          server.settings(),
             server.relayedCount() };
}

void RelayEngine::requestSnapshot()
{
    post([this](ChatServer &server) {
        report([this, snapshot = snapshotOf(server)] { emit snapshotTaken(snapshot); });
    });
}

void RelayEngine::requestSnapshot(quint64 request)
{
    post([this, request](ChatServer &server) {
        report([this, request, snapshot = snapshotOf(server)] {
            emit snapshotAnswered(request, snapshot);
        });
    });
}

KickOutcome RelayEngine::kickChoices(ChatServer &server)
{
    KickOutcome outcome;
    for (int slot = 1; slot <= Clients::LastUserSlot; ++slot) {
        if (server.clients()[slot].IsUsed())
            outcome.joined.append({ slot, server.clients()[slot].MyName() });
    }
    return outcome;
}

void RelayEngine::kickOnly(quint64 request, const QByteArray &name)
{
    post([this, request, name](ChatServer &server) {
        KickOutcome outcome = kickChoices(server);
        for (const auto &[slot, joinedAs] : std::as_const(outcome.joined)) {
            if (joinedAs == name)
                outcome.matches.append(slot);
        }
        if (outcome.matches.size() == 1) {
            outcome.address = server.clients()[outcome.matches.first()].destination();
            if (server.kickSlot(outcome.matches.first())) {
                outcome.slot = outcome.matches.first();
                outcome.name = name;
            }
        }
        report([this, request, outcome] { emit kickAnswered(request, outcome); });
    });
}

void RelayEngine::kickSlot(quint64 request, int slot)
{
    post([this, request, slot](ChatServer &server) {
        KickOutcome outcome = kickChoices(server);
        if (slot >= 1 && slot <= Clients::LastUserSlot && server.clients()[slot].IsUsed()) {
            outcome.name = server.clients()[slot].MyName();
            outcome.address = server.clients()[slot].destination();
            if (server.kickSlot(slot))
                outcome.slot = slot;
        }
        report([this, request, outcome] { emit kickAnswered(request, outcome); });
    });
}

void RelayEngine::say(quint64 request, const QByteArray &text)
{
    post([this, request, text](ChatServer &server) {
        report([this, request, users = server.say(text)] { emit sayAnswered(request, users); });
    });
}

} // namespace relayhall

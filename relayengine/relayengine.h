#pragma once

#include "chatserver.h"
#include "relaysocket.h"
#include "textfeed.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace relayhall {

// What the relay's thread reports when asked: the slot table, the send counts, and whether it
// listens.
struct EngineSnapshot
{
    Clients clients;
    net::SendCounts sends;
    bool listening = false;
    RoomRules rules;
    QList<QByteArray> muted; // the used slots' muted names, in slot order
    ServerSettings settings;
    quint64 relayed = 0; // texts made public (see Dispatcher::relayedCount)
};

// What a kick for the operator's console did: the slot kicked, its name and address, or, when
// none was, the used slots that have the name asked for (none: nobody has it; more than one:
// which?); and the used slots with their names as they were, for an operator to choose from.
struct KickOutcome
{
    int slot = 0;
    QByteArray name;
    protocol::Destination address;
    QList<int> matches;
    QList<std::pair<int, QByteArray>> joined;
};

// The chat server at work on a thread of its own, for a window and for the headless server
// alike. Listening, the thread waits in the read on its socket, until the next tick at most, as
// a bare relay waits, and reads a batch at a time; an order ends that wait with an empty
// datagram from the owner's loopback socket, which the server never sees. Where the loopback
// carries nothing (its interface down: the system refuses the datagram), the thread waits on its
// socket and on an eventfd of the owner's together. An order, or a tick, waits for one batch at
// most. Before it listens, the thread waits for orders alone, on the eventfd. The thread
// runs no event loop of the toolkit's: a queued call or a timer given to it would never run; orders
// come through post(). Everything passes as a message: orders are posted and return at once,
// results and changes come back as signals, raised on the owner's thread. Nothing the owner does,
// nor how long it takes, holds up a line, and the owner never waits for the relay but once, in
// finish(). It is the bridge between the threads and nothing more: what the owner keeps beside it
// (the server's announcement) hangs on its signals.
class RelayEngine final : public QObject
{
    Q_OBJECT
public:
    // How long finish() waits for the relay's thread before it warns that the thread is late;
    // it waits on after that, since the thread still uses the engine.
    static constexpr int FinishLimitMs = 1000;

    using EntryListener = std::function<void(QStringView entry)>;

    // tickInterval: the pace of the server's tick (roster, idle limit), listening or not, timed
    // by the relay's thread itself; none for an engine whose every tick is ordered with tick()
    // (a test's hand). The log is kept as the text of a log box, and handed over through
    // logFeed().
    RelayEngine(int port, const Clock &clock, std::optional<std::chrono::milliseconds> tickInterval,
                QObject *parent = nullptr);
    // The log's entries go to the listener instead, on the relay's thread, each as it is
    // written; no text is kept and no feed made (the headless server: it shows no box).
    RelayEngine(int port, const Clock &clock, std::optional<std::chrono::milliseconds> tickInterval,
                EntryListener entries, QObject *parent = nullptr);
    ~RelayEngine() override;

    // Orders, carried out on the relay's thread in the order they were posted.
    void listen();
    // Listens on a socket an earlier run bound, instead of binding, and takes over the users
    // its state file holds (none: -1); see ChatServer::takeOver. Reported as listen() is.
    void takeOver(int socket, int stateFile);
    // Keeps the server's state in this file (a memory file) from now on; the descriptor stays
    // the owner's and must outlive the engine's thread.
    void keepStateIn(int stateFile);
    void tick();
    void kick(const QByteArray &name);
    void shutdown();
    void setGuarded(bool guarded);
    void setIdleLimit(std::optional<qint64> minutes);
    // Both, with where each came from (see ChatServer::setSettings).
    void setSettings(const ServerSettings &settings);
    void setLogText(const QString &text);
    // The room's rules, as one value: each change is one entry of the log, and rulesChanged()
    // tells the owner what holds now.
    void setRules(const RoomRules &rules);
    // The operator's mute or unmute of every used slot with that name: answered by muted(), and
    // by mutesChanged() when the muted names changed.
    void mute(const QByteArray &name, bool muted);
    // Answered by snapshotTaken(), once every order posted before it is done.
    void requestSnapshot();

    // The operator console's orders, each answered by a signal that carries its request number.
    // Kicks the one used slot with exactly this name; with none or more than one it kicks
    // nobody and answers with the slots that have it.
    void kickOnly(quint64 request, const QByteArray &name);
    // Kicks the slot with that number, whoever is in it.
    void kickSlot(quint64 request, int slot);
    // Sends the text to every used slot (see ChatServer::say).
    void say(quint64 request, const QByteArray &text);
    void requestSnapshot(quint64 request);

    // The log's changes, handed over after every order and every batch of datagrams, but that a
    // batch's go with a later one while the reader has yet to take the last hand-over and it is
    // less than TextFeed::HoldLimit old (within that, however quiet the socket);
    // logChanged() is raised when the feed says its reader must be woken. Only an engine that
    // keeps the log's text has it.
    text::TextFeed &logFeed() { return *m_logFeed; }

    // Tells every user "Close_" (once, if not told already) and ends the relay's thread,
    // waiting for it to end (with a warning past FinishLimitMs). After this, orders are ignored.
    void finish();
    // Instead of finish(), for a next run that goes on with the chat: ends the relay's thread
    // after the orders posted before, telling nobody anything, with the state file current.
    // Returns a descriptor of the owner's for the socket, unread datagrams still in it (-1 when
    // it did not listen). After this, orders are ignored and finish() tells nobody.
    int handOver();

signals:
    // port: the one bound (for port 0, the system's choice); 0 when it failed.
    void listened(bool ok, const protocol::EndpointError &error, quint16 port);
    // Once it listens: the socket's descriptor, the relay's own, which stays open until the
    // relay's thread ends (for a service manager to hold a duplicate of).
    void socketReady(int descriptor);
    // Told to close (shutdown() or finish()), before the users are told: on the owner's thread.
    void closing();
    void logChanged();
    // The used slots' names, when a tick found them changed.
    void usersChanged(const QList<QByteArray> &names);
    void kicked(const QByteArray &name, bool found);
    void muted(const QByteArray &name, bool muted, bool found);
    // The used slots' muted names, in slot order, when a mute, an unmute or a tick changed them.
    void mutesChanged(const QList<QByteArray> &names);
    void rulesChanged(const relayhall::RoomRules &rules);
    void snapshotTaken(const relayhall::EngineSnapshot &snapshot);
    void kickAnswered(quint64 request, const relayhall::KickOutcome &outcome);
    void sayAnswered(quint64 request, int users);
    void snapshotAnswered(quint64 request, const relayhall::EngineSnapshot &snapshot);

private:
    using Order = std::function<void(ChatServer &)>;
    // How far the socket's wait limit may drift from the time to the next tick before it is set
    // again.
    static constexpr std::chrono::microseconds WaitSlack { 20000 };
    // How soon log changes the feed held are offered again, with or without traffic.
    static constexpr std::chrono::microseconds LogHold { text::TextFeed::HoldLimit };
    // How long a hand-over looks for its own wake-up datagrams at most.
    static constexpr std::chrono::milliseconds HandOverDrain { 200 };
    void post(Order order);
    void reportListening(ChatServer &server, bool ok);
    void endThread();
    void openWakeSocket();
    // False when the system refused it (no loopback to carry it).
    bool sendWakeDatagram(quint16 port);
    void wakeRelay(quint16 port);
    // Listening where the owner's datagrams do not get through: waits on the socket and the
    // eventfd together, until the tick at most, and takes what woke it.
    void waitWithOrders(ChatServer &server, int socket,
                        std::chrono::steady_clock::time_point nextTick);
    // A poll's wait in milliseconds (-1: none): until the tick, or the log's held changes.
    int pollTimeout(std::chrono::steady_clock::time_point nextTick) const;
    void run();
    void takeOrders(ChatServer &server);
    void publishLog(ChatServer &server, bool mayHold = false);
    // The server's tick, on the relay's thread; the owner hears of it when the names changed.
    void runTick(ChatServer &server);
    // Tells the owner of the muted names, when they changed.
    void reportMutes(ChatServer &server);
    static EngineSnapshot snapshotOf(ChatServer &server);
    static KickOutcome kickChoices(ChatServer &server);
    // Raises a signal on the owner's thread, from the relay's.
    template<typename Signal>
    void report(Signal signal);

    const int m_port;
    const Clock &m_clock;
    const std::optional<std::chrono::milliseconds> m_tickInterval;
    const EntryListener m_entries; // the relay thread's
    std::thread m_thread;
    int m_wakeFd = -1; // wakes the relay before it listens, and where the datagram cannot
    int m_wakeSocket = -1; // the owner's, on loopback: its datagram ends the relay's read
    quint16 m_wakeSourcePort = 0;
    // The server's port, once it listens and the loopback has carried a datagram there; 0 from
    // the first the system refuses.
    std::atomic<quint16> m_wakeTo { 0 };
    std::atomic<quint64> m_wakesSent { 0 }; // datagrams sent to wake it
    std::atomic<bool> m_ordersWaiting { false };
    std::mutex m_endMutex;
    std::condition_variable m_endSignal;
    bool m_ended = false; // the relay's thread has left its loop

    QMutex m_ordersMutex;
    std::vector<Order> m_orders;
    bool m_finished = false; // the owner's
    bool m_closing = false; // the owner's: told to close already

    // The relay thread's own.
    bool m_stopping = false;
    bool m_logHeld = false; // log changes not handed over yet: offered again within HoldLimit
    int m_handedSocket = -1;
    QList<QByteArray> m_names;
    QList<QByteArray> m_muted;
    std::optional<text::TextFeed> m_logFeed; // none when the entries go to a listener
};

} // namespace relayhall

Q_DECLARE_METATYPE(relayhall::EngineSnapshot)
Q_DECLARE_METATYPE(relayhall::RoomRules)
Q_DECLARE_METATYPE(relayhall::KickOutcome)
Q_DECLARE_METATYPE(protocol::EndpointError)

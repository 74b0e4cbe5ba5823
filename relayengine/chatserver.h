#pragma once

#include "clock.h"
#include "dispatcher.h"
#include "goneusers.h"
#include "relaysocket.h"
#include "serverlog.h"
#include "slottable.h"
#include "statefile.h"

#include <chrono>
#include <optional>

namespace relayhall {

// The chat server at work on one thread: the socket, the slot table, the log and the
// dispatcher, which handles each datagram the socket reads. Whoever runs it calls
// takeArrivals, waiting in it or when the socket is readable, and calls the tick every
// TickInterval from creation on, listening or not.
class ChatServer final : private net::DatagramHandler
{
public:
    static constexpr std::chrono::milliseconds TickInterval { 5000 };

    ChatServer(int port, const Clock &clock);

    // Whether the user commands are intercepted, and the idle limit in minutes.
    void setGuarded(bool guarded);
    void setIdleLimit(std::optional<qint64> minutes);
    // Both, with where each came from, kept in the state file for the next run.
    void setSettings(const ServerSettings &settings);
    const ServerSettings &settings() const { return m_settings; }
    // The room's rules (each change one log entry), and the operator's mute of every used slot
    // with that name; mute is false when there is none. The rules come from the owner at every
    // start; a mute lasts while its user holds the slot.
    void setRules(const RoomRules &rules) { m_dispatcher.room().setRules(rules); }
    const RoomRules &rules() const { return m_dispatcher.room().rules(); }
    bool mute(QByteArrayView name, bool muted);
    QList<QByteArray> mutedNames() const { return m_dispatcher.room().mutedNames(); }

    // Binds the port; on success the log gains the address users reach the server at.
    bool listen();
    // Listens on the socket an earlier run bound instead (see RelaySocket::takeOver), and, given
    // the state file that run kept, takes its users over, and the settings the console changed
    // in it (the others stay as set): the next tick sends each user the roster, and nothing else
    // tells them. A state it cannot read is logged and left: the server starts with nobody; a
    // slot or a setting it leaves out is logged.
    bool takeOver(int socket, int stateFile);
    // Keeps the state in this file from now on: written whole at once, then kept current.
    void keepStateIn(int stateFile);
    // The end of this run that hands the chat to the next: the stamps written, nobody told
    // anything. Returns a descriptor of its own for the socket (-1 when not listening).
    int handOver();
    protocol::EndpointError lastError() const { return m_socket.lastError(); }
    // Handles one batch of the datagrams waiting (with wait: waits for one first, as
    // RelaySocket::takeArrivals does); true when more may wait.
    bool takeArrivals(bool wait = false) { return m_socket.takeArrivals(*this, wait); }
    // The tick's work: users whose port has been unreachable for three ticks freed, the used
    // slots' names (for an operator's list), the roster to each, and "Close_" to users idle past
    // the limit; users who answered no "Close_" are cleared, which the log records.
    QList<QByteArray> tick();
    // The operator's kick of the first used slot with that name; false when there is none.
    bool kick(QByteArrayView name);
    // The same kick of one slot by its number; false when it is not used.
    bool kickSlot(int slot);
    // Sends the text to every used slot, as the server's own (not logged: the one who said it
    // logs it); returns how many it went to.
    int say(const QByteArray &text);
    quint64 relayedCount() const { return m_dispatcher.relayedCount(); }
    // Every used slot is told "Close_", once, however often this is called; the tick does
    // nothing from then on, and arrivals are dropped unseen: nobody joins a server that closed.
    void shutdown();

    ServerLog &log() { return m_log; }
    const ServerLog &log() const { return m_log; }
    const Clients &clients() const { return m_clients; }
    net::RelaySocket &socket() { return m_socket; }

private:
    void arrived(const QByteArray &data, const protocol::Destination &source) override;

    Clients m_clients;
    ServerLog m_log;
    net::RelaySocket m_socket;
    Dispatcher m_dispatcher;
    GoneUsers m_gone;
    std::optional<StateFile> m_state;
    bool m_shutDown = false;
    ServerSettings m_settings;
};

} // namespace relayhall

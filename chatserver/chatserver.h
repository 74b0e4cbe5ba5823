#pragma once

#include "clock.h"
#include "dispatcher.h"
#include "serverlog.h"
#include "slottable.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace net {
class UdpEndpoint;
struct EndpointError;
} // namespace net

namespace relayhall {

// The chat server at work, with or without a window: the endpoint, the slot table, the log, the
// dispatcher and the five-second tick, which runs from creation on, listening or not. Whoever
// runs it says where the guard state and the idle limit come from.
class ChatServer final : public QObject
{
    Q_OBJECT
public:
    ChatServer(int port, const Clock &clock, QObject *parent = nullptr);
    ~ChatServer() override;

    // Read when a datagram arrives and at every tick.
    void setGuarded(std::function<bool()> guarded) { m_guarded = std::move(guarded); }
    void setIdleLimit(std::function<std::optional<qint64>()> limit) { m_limit = std::move(limit); }

    // Binds the port; on success the log gains the address users reach the server at.
    bool listen();
    net::EndpointError lastError() const;
    // The tick's work: the used slots' names (for an operator's list), the roster to each, and
    // "Close_" to users idle past the limit; users who answered no "Close_" are cleared, which
    // the log records.
    QList<QByteArray> tick();
    // The operator's kick of the first used slot with that name; false when there is none.
    bool kick(QByteArrayView name);
    // Every used slot is told "Close_", once, however often this is called; the tick stops.
    void shutdown();

    ServerLog &log() { return m_log; }
    const ServerLog &log() const { return m_log; }
    const Clients &clients() const { return m_clients; }
    net::UdpEndpoint &endpoint() { return *m_endpoint; }

signals:
    // The tick has run and may have changed the log.
    void ticked(const QList<QByteArray> &names);
    // A datagram was handled and may have changed the log.
    void dispatched();

private:
    void onDataArrival();

    Clients m_clients;
    ServerLog m_log;
    net::UdpEndpoint *m_endpoint;
    Dispatcher m_dispatcher;
    QTimer m_tick;
    bool m_shutDown = false;
    std::function<bool()> m_guarded = [] { return false; };
    std::function<std::optional<qint64>()> m_limit = [] { return std::nullopt; };
};

} // namespace relayhall

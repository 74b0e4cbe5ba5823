#include "chatserver.h"

#include "kick.h"
#include "literals.h"
#include "localaddress.h"
#include "relay.h"
#include "shutdown.h"
#include "tick.h"

#include <fcntl.h>

namespace relayhall {

using protocol::LineBreak;

// The dispatcher is handed the other three members, so it is declared after them in the class.
ChatServer::ChatServer(int port, const Clock &clock)
    : m_clients(clock)
    , m_socket(port)
    , m_dispatcher(m_clients, m_socket, m_log)
{ }

void ChatServer::setGuarded(bool guarded)
{
    m_settings.guarded = guarded;
    if (m_state)
        m_state->writeSettings(m_settings);
}

void ChatServer::setIdleLimit(std::optional<qint64> minutes)
{
    m_settings.idleLimit = minutes;
    if (m_state)
        m_state->writeSettings(m_settings);
}

void ChatServer::setSettings(const ServerSettings &settings)
{
    m_settings = settings;
    if (m_state)
        m_state->writeSettings(m_settings);
}

bool ChatServer::listen()
{
    if (!m_socket.Bind())
        return false;
    m_log.appendEntry(
        LineBreak + LineBreak,
        QStringLiteral("Relayhall@%1:%2").arg(net::localAddress()).arg(m_socket.LocalPort()));
    return true;
}

bool ChatServer::takeOver(int socket, int stateFile)
{
    if (!m_socket.takeOver(socket))
        return false;
    m_log.appendEntry(
        LineBreak + LineBreak,
        QStringLiteral("Relayhall@%1:%2").arg(net::localAddress()).arg(m_socket.LocalPort()));
    if (stateFile < 0)
        return true;
    ServerSettings taken = m_settings;
    const statelayout::Reading reading = StateFile::read(stateFile, m_clients, taken);
    if (reading.outcome != statelayout::Reading::Read) {
        m_log.appendEntry(LineBreak, QStringLiteral("Starting with nobody: ") + reading.problem);
        return true;
    }
    for (const QString &slot : reading.skipped)
        m_log.appendEntry(LineBreak, QStringLiteral("Not taken over from the last run: ") + slot);
    for (const QString &setting : reading.refusedSettings)
        m_log.appendEntry(LineBreak,
                          QStringLiteral("Not taken over from the last run: ") + setting);
    const auto console = [](const SettingOrigin &from, const QString &what) {
        return from.source == SettingOrigin::Console
            ? QStringLiteral("; %1 as %2 set it at the console").arg(what, QString::fromUtf8(from.user))
            : QString();
    };
    m_settings = taken;
    m_log.appendEntry(LineBreak,
                      QStringLiteral("Going on from the last run with %1 users").arg(reading.users)
                          + console(taken.guardedFrom, QStringLiteral("guarded"))
                          + console(taken.idleLimitFrom, QStringLiteral("the idle limit")));
    return true;
}

void ChatServer::keepStateIn(int stateFile)
{
    m_clients.watch(nullptr);
    m_state.emplace(stateFile, m_clients);
    m_state->writeAll(m_settings);
    m_clients.watch(&*m_state);
}

int ChatServer::handOver()
{
    if (m_state)
        m_state->writeStamps();
    m_clients.watch(nullptr);
    m_state.reset();
    const int socket = m_socket.descriptor();
    return socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
}

void ChatServer::arrived(const QByteArray &data, const protocol::Destination &source)
{
    if (m_shutDown)
        return; // every user was told to go: nobody joins or is relayed to now
    m_dispatcher.dispatch(data, source, m_settings.guarded);
}

QList<QByteArray> ChatServer::tick()
{
    if (m_shutDown)
        return {};
    const net::RelaySocket::Burst burst(m_socket);
    m_gone.tick(m_clients, m_socket, m_log, m_socket.takeRefusals());
    QList<QByteArray> names = runTick(m_clients, m_socket, m_log, m_settings.idleLimit);
    m_dispatcher.room().flushHeld();
    if (m_state)
        m_state->writeStamps();
    return names;
}

bool ChatServer::kick(QByteArrayView name)
{
    const net::RelaySocket::Burst burst(m_socket);
    return kickUser(m_clients, m_socket, name);
}

bool ChatServer::mute(QByteArrayView name, bool muted)
{
    const net::RelaySocket::Burst burst(m_socket);
    return m_dispatcher.room().mute(name, muted);
}

bool ChatServer::kickSlot(int slot)
{
    const net::RelaySocket::Burst burst(m_socket);
    return relayhall::kickSlot(m_clients, m_socket, slot);
}

int ChatServer::say(const QByteArray &text)
{
    if (m_shutDown)
        return 0;
    int users = 0;
    for (int slot = 1; slot <= Clients::LastUserSlot; ++slot)
        users += m_clients[slot].IsUsed() ? 1 : 0;
    const net::RelaySocket::Burst burst(m_socket);
    relayToUsers(m_clients, m_socket, text);
    return users;
}

void ChatServer::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    const net::RelaySocket::Burst burst(m_socket);
    closeEveryUser(m_clients, m_socket);
}

} // namespace relayhall

#pragma once

#include "controlplace.h"
#include "controlrequest.h"
#include "statelayout.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <sys/types.h>

class QSocketNotifier;

namespace relayhall {

class RelayEngine;
struct EngineSnapshot;
struct KickOutcome;

// Whoever keeps the settings for the next run (relayhalld's RunHandover): the settings in force,
// each with where it came from, and a change to them, in force at once and kept until the next
// stop. The console holds no record of its own.
struct SettingsKeeper
{
    std::function<const ServerSettings &()> current;
    std::function<void(const ServerSettings &)> change;
};

// What the control server reports beside the relay's own snapshot.
struct ControlContext
{
    int port = 0;
    QString version;
    // Writes one log entry at notice priority: an operator's action.
    std::function<void(const QString &entry)> notice;
    // The log's entries dropped so far.
    std::function<quint64()> droppedEntries;
    // The group whose members may use the socket beside root and the server's own user.
    gid_t operators = control::operatorsGroupId();
};

// The server of the control socket, on the owner's thread: a local stream socket that root, the
// server's own user and the members of the operators' group may use (its file's mode and group
// say so, and each peer's credentials are checked again), one request line and one answer line
// a connection. Orders go to the relay through the engine as the window's do, and their answers
// come back as the engine's signals: the relay never waits for the console. A connection is
// bounded: a line longer than MaxRequestBytes is refused at once, and one that has not come
// within RequestWaitMs is closed; past MaxConnections at once, a new one is closed unanswered.
// Every kick, say and setting change is one notice in the log, naming who did it.
class ControlServer final : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxConnections = 256;

    ControlServer(RelayEngine &engine, SettingsKeeper settings, ControlContext context,
                  QObject *parent = nullptr);
    ~ControlServer() override;

    // Makes the socket at the place (in place of any there, which an earlier run left), for
    // root and the server's own user, and for the operators' group where the place is for them:
    // mode 0660 and that group where the server may give it (it is a member), else 0600. False
    // and the problem in words when it cannot; true and a problem when the group is left out
    // (each to follow "the operator's console ").
    bool listen(const control::SocketPlace &place, QString *problem);
    // Whether the socket is the operators' group's too.
    bool isForOperators() const { return m_forOperators; }
    // The socket file removed and the socket closed: at the end of the last run.
    void remove();
    // The listening socket, for whoever hands it to a next run; -1 when none.
    int descriptor() const { return m_listener; }
    // Serves the listening socket an earlier run made at the place, handed on (a command that
    // waits in it is served here); the server owns it from now on. False when it is none, is
    // bound elsewhere or its file is gone (the caller still owns it then).
    bool adopt(int socket, const control::SocketPlace &place);

    // Whether a peer with these credentials may use the socket.
    static bool isAllowed(uid_t uid, gid_t gid, const QList<gid_t> &groups, gid_t operators);

private:
    struct Connection;
    // The engine's snapshot requests are numbered apart from the connections (which count
    // from 1, and number their kicks and says): this bit set, and a generation.
    static constexpr quint64 SnapshotRequest = quint64(1) << 63;
    // Asks for a snapshot for the connection, or joins the one on its way.
    void wantSnapshot(quint64 id);
    void answerSnapshot(quint64 id, const EngineSnapshot &snapshot);
    void accept();
    void readFrom(Connection &connection);
    void serve(Connection &connection, const control::Request &request);
    void answer(quint64 id, control::Outcome outcome, const QString &message,
                const QJsonObject &fields = {});
    void close(quint64 id);
    void snapshotAnswered(quint64 request, const EngineSnapshot &snapshot);
    void kickAnswered(quint64 id, const KickOutcome &outcome);
    // A mute or unmute of the slot or nick asked, as the snapshot finds it.
    void muteIn(Connection &connection, const EngineSnapshot &snapshot);
    void sayAnswered(quint64 id, int users);
    QJsonObject statusOf(const EngineSnapshot &snapshot) const;
    QJsonObject usersOf(const EngineSnapshot &snapshot) const;

    RelayEngine &m_engine;
    const SettingsKeeper m_settings;
    const ControlContext m_context;
    const gid_t m_operators;
    int m_listener = -1;
    QString m_path;
    bool m_forOperators = false;
    QSocketNotifier *m_accepting = nullptr;
    QDateTime m_listeningSince;
    quint64 m_lastSnapshot = 0;
    bool m_snapshotCurrent = false; // the last one asked for is on its way, and no order since
    QHash<quint64, QList<quint64>> m_snapshotWaiters;
    quint64 m_nextId = 1;
    QHash<quint64, std::shared_ptr<Connection>> m_connections;
};

} // namespace relayhall

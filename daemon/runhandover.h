#pragma once

#include "daemonoptions.h"
#include "requesttable.h"
#include "statelayout.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace process {
class StopRequests;
}

namespace relayhall {

class LogWriter;
class RelayEngine;

// What one run of relayhalld inherits from the last and leaves to the next, with one owner: the
// descriptors the service manager (or the run before, executing the program anew) handed, each
// checked by its kind before use; the service manager's store, which holds them while no run
// does (a crash, a restart's gap); the state file, the users and the settings the console
// changed; the stop and reload requests, each served once; and the reload, which checks the
// installed program first and only then executes it in place, with the unit's command line of
// now. Off systemd (no NOTIFY_SOCKET) nothing is stored, and a stop signal is a stop.
//
// The descriptors go by name: "socket" (the UDP socket), "state" (the memory file) and any name
// another part keeps (keep()), which is handed on as it is.
struct Descriptor
{
    QByteArray name;
    int fd = -1;
};

class RunHandover final : public QObject
{
    Q_OBJECT
public:
    // The names the two go by in the store.
    static constexpr char SocketName[] = "socket";
    static constexpr char StateName[] = "state";
    // The most descriptors the store holds for a run: the unit's FileDescriptorStoreMax (the
    // socket, the state, the control socket, and room to spare).
    static constexpr int StoreMax = 8;

    // Takes what was handed, before any thread; argv as started (the reload's fallback).
    RunHandover(int argc, char *argv[]);
    ~RunHandover() override;
    RunHandover(const RunHandover &) = delete;
    RunHandover &operator=(const RunHandover &) = delete;

    // The check mode: whether this program would start with what was handed and these options.
    // Takes nothing: the state is read, not written, and nothing is stored. The exit status: 0
    // if it would start, 1 if not (a line on standard error says why).
    int check(const DaemonOptions &options);

    // Takes over what was handed (or listens anew), keeps the state, and serves the requests
    // until the program ends, through QCoreApplication::exit.
    void serve(RelayEngine &engine, const DaemonOptions &options, LogWriter &log);

    // The settings in force, each with where it came from.
    const ServerSettings &settings() const { return m_settings; }
    // A change of one setting, as the console makes it (origin: who and when): in force at
    // once, and kept in the state until the next stop.
    void setGuarded(bool guarded, const SettingOrigin &origin);
    void setIdleLimit(std::optional<qint64> minutes, const SettingOrigin &origin);
    // The console's change of any of them, each with its origin.
    void change(const ServerSettings &settings);

    // A descriptor another part keeps across a reload and a crash's restart, under its name:
    // the one handed under that name, checked by the caller (-1: none), and keep() to give the
    // store and the next run one (the handover's own duplicate). Claimed before serve(); one
    // not claimed is closed and dropped from the store.
    int handed(const QByteArray &name);
    void keep(const QByteArray &name, int descriptor);

    static bool underServiceManager();

private:
    void takeHanded(bool checkOnly);
    void note(const QString &line) { m_notes.append(line); }
    void log(const QString &line);
    void listened(bool ok, const QString &error, quint16 port);
    void request(int signalNumber);
    void end(int status);
    void reload();
    // The unit's command line of now, or, where it cannot be read, this run's (why in *why).
    std::vector<QByteArray> reloadCommandLine(QString *why) const;
    // Runs the program in its check mode with what this run would hand it; empty when it would
    // start, else why not.
    QString checkProgram(const std::vector<QByteArray> &commandLine);
    // Executes the program in place, handing it everything; returns the errno when it failed.
    int reexecute(const std::vector<QByteArray> &commandLine, int socket);
    void answerAsker(int value) const;
    // Whether a stop signal waits, unread.
    static bool stopPending();
    void store(const QByteArray &name, int fd) const;
    void unstore(const QByteArray &name) const;

    std::vector<QByteArray> m_startedAs;
    bool m_managed = false;
    int m_socket = -1;
    int m_state = -1;
    bool m_stateWritable = true;
    int m_readOnlyState = -1; // the state handed, when it cannot be written: read, not kept
    QList<QByteArray> m_refused; // names of the descriptors refused
    int m_lastCheckStatus = 0;
    QMap<QByteArray, int> m_kept; // name: fd, another part's
    QMap<QByteArray, quint64> m_handedInodes; // name: the inode of the one handed and claimed
    std::vector<Descriptor> m_unclaimed; // handed under another name, not yet claimed
    QStringList m_notes; // what the check of the handed found, for the log
    ServerSettings m_settings;
    RelayEngine *m_engine = nullptr;
    LogWriter *m_log = nullptr;
    process::StopRequests *m_requests = nullptr;
    RequestTable m_table { false };
    bool m_takingOver = false;
    int m_port = 0;
    qint64 m_asker = 0; // the process that asked for the reload (relayhalld --reload)
};

// relayhalld --reload PID: asks that process to reload, waits for its answer, and says how it
// went; the exit status is the unit's reload's (0: reloaded).
int askReload(qint64 pid);

// The value a reload's asker queues with SIGHUP, and the answers it is given (with SIGRTMIN):
// Reloaded, or Refused + the check's status, or ExecFailed + the errno.
inline constexpr int ReloadAsked = 0x52454c44;
inline constexpr int ReloadAnswerReloaded = 0;
inline constexpr int ReloadAnswerRefused = 1 << 16;
inline constexpr int ReloadAnswerExecFailed = 2 << 16;
// Where the old program tells the new one who asked for the reload.
inline constexpr char ReloadAskerVariable[] = "RELAYHALLD_RELOAD_ASKER";

} // namespace relayhall

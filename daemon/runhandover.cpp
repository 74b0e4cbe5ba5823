#include "runhandover.h"

#include "logwriter.h"
#include "relayengine.h"
#include "servicemanager.h"
#include "statefile.h"
#include "stoprequests.h"
#include "unitcommandline.h"

#include <QCoreApplication>

#include <systemd/sd-daemon.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace relayhall {
namespace {

// How long a reload waits for the installed program's check.
constexpr int CheckLimitMs = 10000;

bool isKnownName(const QByteArray &name)
{
    return name == RunHandover::SocketName || name == RunHandover::StateName;
}

quint16 boundPort(int fd)
{
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0
        || local.sin_family != AF_INET)
        return 0;
    return ntohs(local.sin_port);
}

int socketOption(int fd, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 ? value : -1;
}

QString named(const QByteArray &name)
{
    return name.isEmpty() ? QStringLiteral("without a name")
                          : QStringLiteral("named '%1'").arg(QString::fromUtf8(name));
}

int usersIn(int state, ServerSettings *settings = nullptr, QString *problem = nullptr)
{
    Clients scratch(systemClock());
    ServerSettings read = settings != nullptr ? *settings : ServerSettings();
    const statelayout::Reading reading = StateFile::read(state, scratch, read);
    if (reading.outcome != statelayout::Reading::Read) {
        if (problem != nullptr)
            *problem = reading.problem;
        return -1;
    }
    if (settings != nullptr)
        *settings = read;
    return reading.users;
}

// Moves a descriptor out of the way of 3 and up, for a child or an execution to find it there.
int movedAside(int fd)
{
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

} // namespace

bool RunHandover::underServiceManager()
{
    const char *socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

RunHandover::RunHandover(int argc, char *argv[])
    : m_startedAs(argv, argv + argc)
{
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i)
        checkOnly = checkOnly || std::strcmp(argv[i], "--check") == 0;
    takeHanded(checkOnly);
    // Before serve(): another part keeps its descriptor as it starts (keep()).
    m_managed = !checkOnly && underServiceManager();
}

RunHandover::~RunHandover()
{
    for (const int fd : { m_socket, m_state }) {
        if (fd >= 0)
            ::close(fd);
    }
    for (const Descriptor &d : m_unclaimed)
        ::close(d.fd);
}

void RunHandover::takeHanded(bool checkOnly)
{
    // As sd_listen_fds does, but that the check mode takes what it is handed whatever the
    // process number says: the reloading run that starts it cannot know its number beforehand.
    const char *countText = std::getenv("LISTEN_FDS");
    const char *pidText = std::getenv("LISTEN_PID");
    const QList<QByteArray> names = QByteArray(std::getenv("LISTEN_FDNAMES")).split(':');
    int count = countText != nullptr ? std::atoi(countText) : 0;
    if (!checkOnly && (pidText == nullptr || std::atoll(pidText) != qint64(::getpid())))
        count = 0;
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDNAMES");
    count = std::clamp(count, 0, StoreMax);
    for (int i = 0; i < count; ++i) {
        const int fd = SD_LISTEN_FDS_START + i;
        const QByteArray name = i < names.size() ? names[i] : QByteArray();
        struct stat status
        {
        };
        if (::fstat(fd, &status) != 0)
            continue;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        const auto refuse = [&](const QString &why) {
            note(QStringLiteral("The descriptor %1 was refused: %2").arg(named(name), why));
            m_refused.append(name);
            ::close(fd);
        };
        if (S_ISSOCK(status.st_mode) && socketOption(fd, SO_TYPE) == SOCK_DGRAM
            && socketOption(fd, SO_DOMAIN) == AF_INET) {
            if (!isKnownName(name) && !name.isEmpty()) {
                m_unclaimed.push_back({ name, fd });
            } else if (m_socket >= 0) {
                refuse(QStringLiteral("a second UDP socket"));
            } else if (boundPort(fd) == 0) {
                refuse(QStringLiteral("a UDP socket bound to no port"));
            } else {
                if (name != SocketName)
                    note(QStringLiteral("The descriptor %1 is a UDP socket: taken as the socket")
                             .arg(named(name)));
                if (!checkOnly) {
                    // Connected, it would hear its one peer alone, and not the stop's wake-up.
                    sockaddr_in peer {};
                    socklen_t length = sizeof peer;
                    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0) {
                        const quint16 port = boundPort(fd);
                        sockaddr none {};
                        none.sa_family = AF_UNSPEC;
                        ::connect(fd, &none, sizeof none);
                        // A port the system chose goes with the connection: bound again.
                        if (boundPort(fd) == 0) {
                            sockaddr_in local {};
                            local.sin_family = AF_INET;
                            local.sin_port = htons(port);
                            ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local);
                        }
                        note(QStringLiteral("The socket handed was connected to one peer: it "
                                            "takes every user's datagrams again"));
                    }
                }
                m_socket = fd;
            }
        } else if (S_ISREG(status.st_mode) && (isKnownName(name) || name.isEmpty())) {
            if (m_state >= 0) {
                refuse(QStringLiteral("a second state"));
                continue;
            }
            if (name != StateName)
                note(QStringLiteral("The descriptor %1 is a file: taken as the state")
                         .arg(named(name)));
            const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
            const int seals = ::fcntl(fd, F_GET_SEALS);
            m_stateWritable = mode != O_RDONLY && (seals < 0 || (seals & F_SEAL_WRITE) == 0);
            m_state = fd;
        } else if (isKnownName(name) || name.isEmpty()) {
            refuse(QStringLiteral("neither a UDP socket nor a file"));
        } else {
            m_unclaimed.push_back({ name, fd });
        }
    }
}

int RunHandover::handed(const QByteArray &name)
{
    for (auto d = m_unclaimed.begin(); d != m_unclaimed.end(); ++d) {
        if (d->name == name) {
            const int fd = d->fd;
            struct stat status
            {
            };
            if (::fstat(fd, &status) == 0)
                m_handedInodes.insert(name, status.st_ino);
            m_unclaimed.erase(d);
            return fd;
        }
    }
    return -1;
}

void RunHandover::keep(const QByteArray &name, int descriptor)
{
    if (m_kept.contains(name))
        ::close(m_kept.take(name));
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return;
    // Another than the one handed (refused, made anew): the store is to hold this one alone,
    // or the next run would be handed both under one name.
    struct stat status
    {
    };
    if (m_handedInodes.contains(name) && ::fstat(own, &status) == 0
        && status.st_ino != m_handedInodes.value(name))
        unstore(name);
    m_kept.insert(name, own);
    store(name, own);
}

int RunHandover::check(const DaemonOptions &options)
{
    const auto fail = [](const QString &why) {
        std::fputs(qPrintable(QStringLiteral("relayhalld: would not start: %1\n").arg(why)),
                   stderr);
        return 1;
    };
    for (const QString &line : std::as_const(m_notes))
        std::fputs(qPrintable(QStringLiteral("relayhalld: %1\n").arg(line)), stderr);
    if (!m_refused.isEmpty())
        return fail(QStringLiteral("a descriptor handed was refused"));
    if (m_socket >= 0 && boundPort(m_socket) != options.port)
        return fail(QStringLiteral("the socket handed is bound to port %1, the command line "
                                   "says %2")
                        .arg(boundPort(m_socket))
                        .arg(options.port));
    int users = 0;
    if (m_state >= 0) {
        QString problem;
        users = usersIn(m_state, nullptr, &problem);
        if (users < 0)
            return fail(problem);
    }
    std::printf("relayhalld: would start on UDP port %d with %d users\n", options.port, users);
    return 0;
}

void RunHandover::log(const QString &line)
{
    if (m_log != nullptr)
        m_log->write(line);
}

void RunHandover::serve(RelayEngine &engine, const DaemonOptions &options, LogWriter &log)
{
    m_engine = &engine;
    m_log = &log;
    m_port = options.port;
    m_managed = underServiceManager();
    m_table = RequestTable(m_managed);
    m_settings = commandLineSettings(options);
    for (const QString &line : std::as_const(m_notes))
        this->log(line);
    for (const Descriptor &d : m_unclaimed) {
        this->log(QStringLiteral("The descriptor %1 was handed, but nothing here keeps it: closed")
                      .arg(named(d.name)));
        unstore(d.name);
        ::close(d.fd);
    }
    m_unclaimed.clear();
    for (const QByteArray &name : std::as_const(m_refused))
        unstore(name);

    if (m_socket >= 0 && boundPort(m_socket) != options.port) {
        this->log(QStringLiteral("The socket handed is bound to port %1, the command line says %2: "
                                 "it is closed, and port %2 bound anew")
                      .arg(boundPort(m_socket))
                      .arg(options.port));
        ::close(m_socket);
        m_socket = -1;
        unstore(SocketName);
    }
    if (m_state >= 0) {
        if (m_socket < 0) {
            const int users = usersIn(m_state);
            if (users > 0)
                this->log(QStringLiteral("%1 users of the last run were not taken over: no socket "
                                         "of theirs was handed")
                              .arg(users));
        } else {
            usersIn(m_state, &m_settings); // what the console changed, the command line the rest
        }
        if (!m_stateWritable) {
            // Read, the users are taken over; they are kept in a memory file of this run's.
            const int fresh = m_managed ? ::memfd_create("relayhalld-state", MFD_CLOEXEC) : -1;
            if (fresh >= 0) {
                this->log(QStringLiteral("The state handed cannot be written: its users are "
                                         "kept in a new one"));
                unstore(StateName);
                m_readOnlyState = m_state;
                m_state = fresh;
            } else {
                this->log(QStringLiteral("The state handed cannot be written: the users will "
                                         "not outlive a crash"));
            }
        }
    } else if (m_managed) {
        m_state = ::memfd_create("relayhalld-state", MFD_CLOEXEC);
        if (m_state < 0)
            this->log(QStringLiteral("No memory file for the state (%1): the users will not "
                                     "outlive a crash")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    engine.setSettings(m_settings);
    engine.setRules(m_settings.rules);

    // Taken before listening: a user may join, and the system ask it to stop, at once.
    m_requests = new process::StopRequests(this);
    connect(m_requests, &process::StopRequests::stopRequested, this, &RunHandover::request);
    connect(&engine, &RelayEngine::socketReady, this, [this](int socket) {
        store(SocketName, socket);
        if (m_state >= 0 && (m_stateWritable || m_readOnlyState >= 0))
            store(StateName, m_state);
    });
    connect(&engine, &RelayEngine::listened, this,
            [this](bool ok, const protocol::EndpointError &error, quint16 port) {
                listened(ok,
                         QStringLiteral("Error# %1: %2").arg(error.number).arg(error.description),
                         port);
            });
    m_takingOver = m_socket >= 0;
    if (m_takingOver) {
        const int read = m_readOnlyState >= 0 ? m_readOnlyState : m_state;
        engine.takeOver(::fcntl(m_socket, F_DUPFD_CLOEXEC, 0), read);
    } else {
        engine.listen();
    }
    if (m_state >= 0)
        engine.keepStateIn(m_state);
}

void RunHandover::setGuarded(bool guarded, const SettingOrigin &origin)
{
    m_settings.guarded = guarded;
    m_settings.guardedFrom = origin;
    if (m_engine != nullptr)
        m_engine->setSettings(m_settings);
}

void RunHandover::setIdleLimit(std::optional<qint64> minutes, const SettingOrigin &origin)
{
    m_settings.idleLimit = minutes;
    m_settings.idleLimitFrom = origin;
    if (m_engine != nullptr)
        m_engine->setSettings(m_settings);
}

void RunHandover::change(const ServerSettings &settings)
{
    const bool rules = settings.rules != m_settings.rules;
    m_settings = settings;
    if (m_engine == nullptr)
        return;
    m_engine->setSettings(m_settings);
    if (rules)
        m_engine->setRules(m_settings.rules);
}

void RunHandover::listened(bool ok, const QString &error, quint16 port)
{
    if (ok) {
        servicemanager::tellReady(QStringLiteral("Listening on UDP port %1").arg(port));
        // A reload asked by the unit: told it went well, by the program it executed.
        if (const char *asker = std::getenv(ReloadAskerVariable)) {
            m_asker = std::atoll(asker);
            ::unsetenv(ReloadAskerVariable);
            answerAsker(ReloadAnswerReloaded);
            m_asker = 0;
        }
        return;
    }
    if (std::exchange(m_takingOver, false)) {
        // What the store held could not be listened on: a socket of its own instead.
        log(QStringLiteral("The socket handed cannot be listened on (%1): binding the port anew")
                .arg(error));
        unstore(SocketName);
        m_engine->listen();
        return;
    }
    qCritical("relayhalld: %s", qPrintable(error));
    end(1);
}

void RunHandover::request(int signalNumber)
{
    switch (m_table.take(signalNumber)) {
    case RequestTable::Action::Stop:
        end(0);
        break;
    case RequestTable::Action::Reload:
        reload();
        break;
    case RequestTable::Action::Hold:
        break; // a stop is under way: held to the end
    }
}

void RunHandover::end(int status)
{
    m_requests->stopListening();
    servicemanager::tellStopping(QStringLiteral("Telling the users Close_"));
    m_engine->finish();
    // A stop empties the store: the next start knows nobody, and the console's changes are gone.
    for (const QByteArray &name : { QByteArray(SocketName), QByteArray(StateName) })
        unstore(name);
    for (auto kept = m_kept.cbegin(); kept != m_kept.cend(); ++kept)
        unstore(kept.key());
    m_log->drain(200); // what is left of a second, whatever the output is doing
    QCoreApplication::exit(status);
}

std::vector<QByteArray> RunHandover::reloadCommandLine(QString *why) const
{
    QString problem;
    std::vector<QByteArray> unit = unitCommandLine(&problem);
    if (!unit.empty())
        return unit;
    *why = QStringLiteral("The reload keeps this run's command line: the unit's cannot be read "
                          "(%1)")
               .arg(problem);
    return m_startedAs;
}

namespace {

struct ChildOutcome
{
    int status = -1; // the exit status; 128 + the signal that ended it; -1: it did not start
    bool late = false;
    QByteArray said; // its standard output and error, the first 4 kB
};

// Runs a program with the descriptors given at 3 and up, named for it as the service manager
// names them, and without the service manager's socket; waits for its end, CheckLimitMs at
// most (then it is killed).
ChildOutcome runChild(std::vector<QByteArray> arguments, const std::vector<Descriptor> &handed)
{
    ChildOutcome outcome;
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variables;
    for (char **v = environ; *v != nullptr; ++v) {
        const QByteArray variable(*v);
        if (!variable.startsWith("NOTIFY_SOCKET=") && !variable.startsWith("LISTEN_")
            && !variable.startsWith(ReloadAskerVariable))
            variables.push_back(variable);
    }
    QList<QByteArray> names;
    std::vector<int> moved;
    for (const Descriptor &d : handed) {
        names.append(d.name);
        moved.push_back(movedAside(d.fd));
    }
    if (!handed.empty()) {
        variables.push_back("LISTEN_FDS=" + QByteArray::number(qsizetype(handed.size())));
        variables.push_back("LISTEN_FDNAMES=" + names.join(':'));
    }
    std::vector<char *> envp;
    for (QByteArray &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int output[2] = { -1, -1 };
    if (::pipe2(output, O_CLOEXEC) != 0) {
        outcome.said = QByteArray("no pipe: ") + std::strerror(errno);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int next = SD_LISTEN_FDS_START;
    for (const int fd : moved)
        posix_spawn_file_actions_adddup2(&actions, fd, next++);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int spawned
        = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    for (const int fd : moved) {
        if (fd >= 0)
            ::close(fd);
    }
    if (spawned != 0) {
        ::close(output[0]);
        outcome.said = std::strerror(spawned);
        return outcome;
    }
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 spent
            = qint64(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= CheckLimitMs) {
            outcome.late = true;
            break;
        }
        pollfd wait { output[0], POLLIN, 0 };
        if (::poll(&wait, 1, int(CheckLimitMs - spent)) < 0 && errno != EINTR)
            break;
        char buffer[1024];
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (outcome.said.size() < 4096)
            outcome.said.append(buffer, got);
    }
    ::close(output[0]);
    if (outcome.late)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

} // namespace

QString RunHandover::checkProgram(const std::vector<QByteArray> &commandLine)
{
    std::vector<QByteArray> arguments = commandLine;
    arguments.emplace_back("--check");
    std::vector<Descriptor> handed;
    if (m_socket >= 0)
        handed.push_back({ SocketName, m_socket });
    if (const int state = m_readOnlyState >= 0 ? m_readOnlyState : m_state; state >= 0)
        handed.push_back({ StateName, state });
    ChildOutcome outcome = runChild(arguments, handed);
    // The state is read as this run writes it: a read torn by a write is tried once more.
    if (outcome.status == 1 && outcome.said.contains("is damaged"))
        outcome = runChild(arguments, handed);
    const QString program = QString::fromLocal8Bit(commandLine.front());
    const QString said
        = QString::fromLocal8Bit(outcome.said.trimmed()).replace(u'\n', QStringLiteral(" / "));
    m_lastCheckStatus = outcome.status;
    if (outcome.status < 0)
        return QStringLiteral("%1 cannot be started: %2").arg(program, said);
    if (outcome.late)
        return QStringLiteral("%1 gave no answer to its check within %2 s")
            .arg(program)
            .arg(CheckLimitMs / 1000);
    if (outcome.status == 0)
        return {};
    if (outcome.status == 2 && outcome.said.contains("Unknown option 'check'")) {
        // An older program, from before the check mode (a downgrade): that it starts at all is
        // what can be known, and it reads the state of this version.
        const ChildOutcome version = runChild({ commandLine.front(), "--version" }, {});
        if (version.status == 0) {
            log(QStringLiteral("The installed program has no check (an older version); it "
                               "answered --version: %1")
                    .arg(QString::fromLocal8Bit(version.said.trimmed())));
            return {};
        }
        m_lastCheckStatus = version.status;
        return QStringLiteral("%1 --version exited with status %2: %3")
            .arg(program)
            .arg(version.status)
            .arg(QString::fromLocal8Bit(version.said.trimmed()));
    }
    if (outcome.status > 128)
        return QStringLiteral("%1 --check was ended by signal %2")
            .arg(program)
            .arg(outcome.status - 128);
    return QStringLiteral("%1 --check exited with status %2%3")
        .arg(program)
        .arg(outcome.status)
        .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

void RunHandover::reload()
{
    const process::StopRequests::Sender &sender = m_requests->lastSender();
    m_asker = sender.queued && sender.value == ReloadAsked ? sender.pid : 0;
    QString kept;
    const std::vector<QByteArray> commandLine = reloadCommandLine(&kept);
    if (!kept.isEmpty())
        log(kept);
    const QString refusal = checkProgram(commandLine);
    if (!refusal.isEmpty() && stopPending()) {
        // The stop that ended the check (the service manager's signal reaches it too) is served
        // next: the reload ends with it, neither refused nor done.
        log(QStringLiteral("The reload ends with the stop that came during its check"));
        m_asker = 0;
        m_table.reloadRefused();
        return;
    }
    if (!refusal.isEmpty()) {
        log(QStringLiteral("The reload was refused, and this program serves on: %1").arg(refusal));
        servicemanager::tellStatus(QStringLiteral("Listening on UDP port %1; the last reload was "
                                                  "refused: %2")
                                       .arg(m_port)
                                       .arg(refusal));
        answerAsker(ReloadAnswerRefused | (m_lastCheckStatus & 0xFFFF));
        m_asker = 0;
        m_table.reloadRefused();
        return;
    }
    m_requests->stopListening();
    const int socket = m_engine->handOver();
    m_log->drain(200);
    int failure = 0;
    if (socket < 0) {
        qCritical("relayhalld: the reload found no socket to hand over");
    } else {
        failure = reexecute(commandLine, socket);
        qCritical("relayhalld: the reload could not execute %s: %s",
                  commandLine.front().constData(), std::strerror(failure));
    }
    // Not executed: the users wait in the store, for the restart that this failure brings.
    answerAsker(ReloadAnswerExecFailed | (failure & 0xFFFF));
    m_table.reloadFailed();
    QCoreApplication::exit(1);
}

int RunHandover::reexecute(const std::vector<QByteArray> &commandLine, int socket)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const QByteArray reloading = "RELOADING=1\nSTATUS=Handing the users to the program anew\n"
                                 "MONOTONIC_USEC="
        + QByteArray::number(qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    ::sd_notify(0, reloading.constData());
    // At 3 and up, as the service manager hands them; moved out of the way first, in case any
    // is already there.
    std::vector<Descriptor> handed { { SocketName, socket } };
    if (m_state >= 0)
        handed.push_back({ StateName, m_state });
    for (auto kept = m_kept.cbegin(); kept != m_kept.cend(); ++kept)
        handed.push_back({ kept.key(), kept.value() });
    std::vector<int> moved;
    QList<QByteArray> names;
    for (const Descriptor &d : handed) {
        moved.push_back(movedAside(d.fd));
        names.append(d.name);
        if (moved.back() < 0)
            return errno;
    }
    for (std::size_t i = 0; i < moved.size(); ++i) {
        if (::dup2(moved[i], SD_LISTEN_FDS_START + int(i)) < 0)
            return errno;
    }
    ::setenv("LISTEN_FDS", QByteArray::number(qsizetype(moved.size())).constData(), 1);
    ::setenv("LISTEN_PID", QByteArray::number(qint64(::getpid())).constData(), 1);
    ::setenv("LISTEN_FDNAMES", names.join(':').constData(), 1);
    if (m_asker > 0)
        ::setenv(ReloadAskerVariable, QByteArray::number(m_asker).constData(), 1);
    std::vector<QByteArray> arguments = commandLine;
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    const int failure = errno;
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDNAMES");
    ::unsetenv(ReloadAskerVariable);
    return failure;
}

bool RunHandover::stopPending()
{
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

void RunHandover::answerAsker(int value) const
{
    if (m_asker <= 0)
        return;
    sigval answer {};
    answer.sival_int = value;
    ::sigqueue(pid_t(m_asker), SIGRTMIN, answer);
}

void RunHandover::store(const QByteArray &name, int fd) const
{
    if (!m_managed || fd < 0)
        return;
    const QByteArray message = "FDSTORE=1\nFDNAME=" + name;
    ::sd_pid_notify_with_fds(0, 0, message.constData(), &fd, 1);
}

void RunHandover::unstore(const QByteArray &name) const
{
    if (!m_managed)
        return;
    const QByteArray message = "FDSTOREREMOVE=1\nFDNAME=" + name;
    ::sd_notify(0, message.constData());
}

} // namespace relayhall

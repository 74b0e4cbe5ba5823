// relayhalld: the Relayhall chat server for a machine without a desktop. The same relay engine
// as the windowed Relayhall: it listens at once, relays, sends the roster every five seconds,
// applies the idle limit and, guarded, intercepts the user commands. Its log goes to standard
// output, a line an entry with the time, or under its unit to the journal, a record an entry; it
// tells the service manager when it is ready and when it stops. A stop signal tells every user
// "Close_" before it ends. Under its unit, its socket and its users are kept in the service
// manager's store, so that a crash's restart goes on with them, and a reload (SIGHUP) executes
// the installed program anew with them; a stop empties the store. While it listens it is
// announced on the network through the Avahi daemon, if one runs, and its log says
// whether and as what.

#include "controlplace.h"
#include "controlserver.h"
#include "daemonoptions.h"
#include "helperthreads.h"
#include "journalstream.h"
#include "logwriter.h"
#include "relayengine.h"
#include "runhandover.h"
#include "serverannouncement.h"
#include "servicemanager.h"
#include "stoprequests.h"

#include <QCoreApplication>
#include <QDebug>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char *argv[])
{
    // Before any thread: a second SIGHUP, or a stop, that comes while a reload executes the
    // program anew would otherwise end the process by its default, the users untold.
    process::holdStopSignals();
    // As started, for a reload to start the same way; the toolkit may take arguments out.
    const std::vector<char *> startedAs(argv, argv + argc + 1);
    namespace handover = relayhall::runhandover;
    const handover::Handed handed = handover::takeHanded();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("relayhalld"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RELAYHALL_VERSION));
    relayhall::tellMessagePriorities();
    const relayhall::DaemonOptions options = relayhall::readDaemonOptions(app.arguments());
    if (options.stopStatus) {
        if (*options.stopStatus == 0)
            std::fputs(qPrintable(options.stopText + u'\n'), stdout);
        else
            qCritical().noquote() << options.stopText;
        return *options.stopStatus;
    }
    // A log reader that quits (relayhalld | head) must not end the server: the writes fail
    // instead, and the log writer stops writing.
    std::signal(SIGPIPE, SIG_IGN);

    // Under its unit, a record an entry in the journal: a line of the journal's stream could be
    // split, and its continuation's start read as a priority.
    relayhall::LogWriter log = relayhall::isJournalStream(STDOUT_FILENO)
        ? relayhall::LogWriter(relayhall::systemJournal())
        : relayhall::LogWriter(STDOUT_FILENO);
    relayhall::RelayEngine engine(options.port, relayhall::systemClock(),
                                  relayhall::ChatServer::TickInterval,
                                  [&log](QStringView entry) { log.write(entry); });
    // Its outcome, and each change of it, is a line of the log.
    const relayhall::ServerAnnouncement announcement(
        engine, bus::MessageBus::system(), [&log](const QString &line) { log.write(line); });
    engine.setGuarded(options.guarded);
    engine.setIdleLimit(options.idleLimit);
    // The operator's console: a control socket in the runtime directory.
    relayhall::OperatorSettings settings(options.guarded, options.idleLimit);
    relayhall::ControlServer controlServer(
        engine, settings,
        { options.port, QCoreApplication::applicationVersion(),
          [&log](const QString &entry) { log.write(entry, relayhall::LogPriority::Notice); },
          [&log] { return log.dropped(); } });
    if (QString problem; control::serverSocketPlace().path.isEmpty())
        log.write(
            QStringLiteral("relayhalld: the operator's console is off: no runtime directory"));
    else if (!controlServer.listen(control::serverSocketPlace(), &problem) || !problem.isEmpty())
        log.write(QStringLiteral("relayhalld: the operator's console ") + problem,
                  relayhall::LogPriority::Warning);
    else
        log.write(QStringLiteral("relayhalld: the operator's console listens at ")
                  + control::serverSocketPlace().path);
    // Under its unit the users are kept in a memory file, the one an earlier run left if any.
    const bool managed = handover::underServiceManager();
    const int stateFile = handed.state >= 0 ? handed.state
        : managed                           ? handover::newStateFile()
                                            : -1;
    // Taken before listening: a user may join, and the system ask it to stop, at once.
    process::StopRequests stops;
    const auto end = [&](int status) {
        relayhall::servicemanager::tellStopping(QStringLiteral("Telling the users Close_"));
        controlServer.remove();
        engine.finish();
        handover::emptyStore();
        log.drain(200); // what is left of a second, whatever the output is doing
        QCoreApplication::exit(status);
    };
    const auto reload = [&] {
        const int socket = engine.handOver();
        log.drain(200);
        if (socket >= 0 && stateFile >= 0)
            handover::reexecute(startedAs.data(), socket, stateFile);
        // Not executed: the users wait in the store, for the restart that this failure brings.
        qCritical("relayhalld: the reload could not execute %s: %s", startedAs[0],
                  std::strerror(errno));
        QCoreApplication::exit(1);
    };
    QObject::connect(&stops, &process::StopRequests::stopRequested, &app, [&](int signalNumber) {
        if (signalNumber == SIGHUP && managed)
            reload();
        else
            end(0);
    });
    QObject::connect(&engine, &relayhall::RelayEngine::socketReady, &app,
                     [&](int socket) { handover::store(socket, stateFile); });
    bool takingOver = handed.socket >= 0;
    QObject::connect(
        &engine, &relayhall::RelayEngine::listened, &app,
        [&](bool ok, const protocol::EndpointError &error, quint16 port) {
            if (ok) {
                relayhall::servicemanager::tellReady(
                    QStringLiteral("Listening on UDP port %1").arg(port));
                return;
            }
            if (std::exchange(takingOver, false)) {
                // What the store held was no socket: a socket of its own instead.
                qWarning("relayhalld: %s Binding the port anew.", qPrintable(error.description));
                handover::emptyStore();
                engine.listen();
                return;
            }
            qCritical("relayhalld: Error# %d: %s", error.number, qPrintable(error.description));
            end(1);
        });
    if (takingOver)
        engine.takeOver(handed.socket, handed.state);
    else
        engine.listen();
    if (stateFile >= 0)
        engine.keepStateIn(stateFile);
    return process::endOfProgram(app.exec());
}

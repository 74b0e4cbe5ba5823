// relayhalld: the Relayhall chat server for a machine without a desktop. The same relay engine
// as the windowed Relayhall: it listens at once, relays, sends the roster every five seconds,
// applies the idle limit and, guarded, intercepts the user commands. Its log goes to standard
// output, a line an entry with the time, or under its unit to the journal, a record an entry; it
// tells the service manager when it is ready and when it stops. A stop signal tells every user
// "Close_" before it ends. Under its unit, what the next run inherits (the socket, the users,
// the settings the console changed) is kept in the service manager's store: a crash's restart
// goes on with it, and a reload (SIGHUP) checks the installed program and executes it anew with
// it (see RunHandover). While it listens it is announced on the network through the Avahi
// daemon, if one runs, and its log says whether and as what.

#include "controlplace.h"
#include "controlserver.h"
#include "daemonoptions.h"
#include "helperthreads.h"
#include "journalstream.h"
#include "logwriter.h"
#include "relayengine.h"
#include "runhandover.h"
#include "serverannouncement.h"
#include "stoprequests.h"

#include <QCoreApplication>
#include <QDebug>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// The control socket's name in the service manager's store.
constexpr char ControlName[] = "control";
} // namespace

int main(int argc, char *argv[])
{
    // Before any thread: a second SIGHUP, or a stop, that comes while a reload executes the
    // program anew would otherwise end the process by its default, the users untold.
    process::holdStopSignals();
    relayhall::RunHandover handover(argc, argv); // takes what was handed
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
    if (options.reloadOf)
        return relayhall::askReload(*options.reloadOf);
    if (options.check)
        return handover.check(options);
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
    // The operator's console: a control socket in the runtime directory. Its settings are the
    // hand-over's, which keeps them for the next run; the socket itself goes to the store, so
    // that a command sent during a reload or a crash's restart waits for the next program.
    relayhall::ControlServer controlServer(
        engine,
        { [&handover]() -> const relayhall::ServerSettings & { return handover.settings(); },
          [&handover](const relayhall::ServerSettings &s) { handover.change(s); } },
        { options.port, QCoreApplication::applicationVersion(),
          [&log](const QString &entry) { log.write(entry, relayhall::LogPriority::Notice); },
          [&log] { return log.dropped(); } });
    const control::SocketPlace place = control::serverSocketPlace();
    const int handedControl = handover.handed(ControlName);
    const bool adopted
        = handedControl >= 0 && !place.path.isEmpty() && controlServer.adopt(handedControl, place);
    if (handedControl >= 0 && !adopted)
        ::close(handedControl);
    if (QString problem; place.path.isEmpty()) {
        log.write(
            QStringLiteral("relayhalld: the operator's console is off: no runtime directory"));
    } else if (adopted) {
        log.write(QStringLiteral("relayhalld: the operator's console listens at ") + place.path
                  + QStringLiteral(", the socket of the run before"));
    } else if (!controlServer.listen(place, &problem) || !problem.isEmpty()) {
        log.write(QStringLiteral("relayhalld: the operator's console ") + problem,
                  relayhall::LogPriority::Warning);
    } else {
        log.write(QStringLiteral("relayhalld: the operator's console listens at ") + place.path);
    }
    if (controlServer.descriptor() >= 0)
        handover.keep(ControlName, controlServer.descriptor());
    handover.serve(engine, options, log);
    const int status = app.exec();
    controlServer.remove(); // the end of the last run: a reload or a crash never comes here
    return process::endOfProgram(status);
}

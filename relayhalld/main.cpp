// relayhalld: the Relayhall chat server for a machine without a desktop. The same relay engine
// as the windowed Relayhall: it listens at once, relays, sends the roster every five seconds,
// applies the idle limit and, guarded, intercepts the user commands. Its log goes to standard
// output, a line an entry with the time, or under its unit to the journal, a record an entry; it
// tells the service manager when it is ready and when it stops. A stop signal tells every user
// "Close_" before it ends. While it listens it is announced on the network through the Avahi
// daemon, if one runs.

#include "daemonoptions.h"
#include "journalstream.h"
#include "logwriter.h"
#include "relayengine.h"
#include "serverannouncement.h"
#include "servicemanager.h"
#include "stoprequests.h"

#include <QCoreApplication>
#include <QDebug>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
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
    const relayhall::ServerAnnouncement announcement(engine, bus::MessageBus::system());
    engine.setGuarded(options.guarded);
    engine.setIdleLimit(options.idleLimit);
    // Taken before listening: a user may join, and the system ask it to stop, at once.
    process::StopRequests stops;
    const auto end = [&](int status) {
        relayhall::servicemanager::tellStopping(QStringLiteral("Telling the users Close_"));
        engine.finish();
        log.drain(200); // what is left of a second, whatever the output is doing
        QCoreApplication::exit(status);
    };
    QObject::connect(&stops, &process::StopRequests::stopRequested, &app, [&] { end(0); });
    QObject::connect(&engine, &relayhall::RelayEngine::listened, &app,
                     [&](bool ok, const protocol::EndpointError &error, quint16 port) {
                         if (ok) {
                             relayhall::servicemanager::tellReady(
                                 QStringLiteral("Listening on UDP port %1").arg(port));
                             return;
                         }
                         qCritical("relayhalld: Error# %d: %s", error.number,
                                   qPrintable(error.description));
                         end(1);
                     });
    engine.listen();
    return app.exec();
}

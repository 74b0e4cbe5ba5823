// relayhalld: the Relayhall chat server for a machine without a desktop. The same server as the
// windowed Relayhall: it listens at once, relays, sends the roster every five seconds, applies
// the idle limit and, guarded, intercepts the user commands. Its log goes to standard output, a
// line an entry with the time; a stop signal tells every user "Close_" before it ends.

#include "chatserver.h"
#include "daemonoptions.h"
#include "stoprequests.h"
#include "udpendpoint.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

namespace {

// One entry, one line: the line breaks and other control characters inside it are escaped.
QByteArray logLine(QStringView entry)
{
    QString line = QDateTime::currentDateTime().toString(Qt::ISODate) + u' ';
    for (const QChar c : entry) {
        if (c == u'\r')
            line += QStringLiteral("\\r");
        else if (c == u'\n')
            line += QStringLiteral("\\n");
        else if (c == u'\\')
            line += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line.toUtf8() + '\n';
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("relayhalld"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RELAYHALL_VERSION));
    const relayhall::DaemonOptions options = relayhall::readDaemonOptions(app.arguments());
    if (options.stopStatus) {
        std::fputs(qPrintable(options.stopText + u'\n'), *options.stopStatus ? stderr : stdout);
        return *options.stopStatus;
    }

    relayhall::ChatServer server(options.port, relayhall::systemClock());
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &server, &relayhall::ChatServer::tick);
    ticks.start(relayhall::ChatServer::TickInterval);
    server.setGuarded([guarded = options.guarded] { return guarded; });
    server.setIdleLimit([limit = options.idleLimit] { return limit; });
    server.log().setEntryListener([](QStringView entry) {
        const QByteArray line = logLine(entry);
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
        std::fflush(stdout);
    });
    // Taken before listening: a user may join, and the system ask it to stop, at once.
    process::StopRequests stops;
    QObject::connect(&stops, &process::StopRequests::stopRequested, &app, [&server] {
        server.shutdown();
        QCoreApplication::quit();
    });
    if (!server.listen()) {
        const net::EndpointError error = server.lastError();
        std::fprintf(stderr, "relayhalld: Error# %d: %s\n", error.number,
                     qPrintable(error.description));
        return 1;
    }
    return app.exec();
}

#include "daemonoptions.h"

#include "literals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace relayhall {
namespace {

// A whole number from lowest to highest written in decimal digits alone: no sign, blank or
// point, which a program given an option means by mistake.
std::optional<int> wholeNumber(const QString &text, int lowest, int highest)
{
    // Nine digits give at most 999999999, which a 32-bit int holds, so the loop below cannot
    // overflow. Leading zeros pass: "007" is 7.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

} // namespace

DaemonOptions readDaemonOptions(const QStringList &arguments)
{
    DaemonOptions options;
    options.port = protocol::ServerPort;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Relayhall chat server without a window: it listens at once and relays every line "
        "to every user, as the windowed Relayhall does. While it runs, relayhallctl shows its "
        "users and changes the guard, the idle limit and the room rules; such a change holds "
        "until the server stops, and these options decide again at the next start."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption guard(QStringLiteral("guard"),
                                   QStringLiteral("Block the user commands Drop_ and Color_."));
    const QCommandLineOption idle(
        QStringLiteral("idle-limit"),
        QStringLiteral("Close users silent for MINUTES (1 to %1).").arg(MaxIdleMinutes),
        QStringLiteral("MINUTES"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Listen on this UDP port instead of %1.").arg(protocol::ServerPort),
        QStringLiteral("PORT"));
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Read the socket and the users handed to this program, take nothing, and "
                       "exit 0 if it would start with them (a reload's first step)."));
    const QCommandLineOption reload(
        QStringLiteral("reload"),
        QStringLiteral("Ask the relayhalld running as process PID to reload, and tell how it "
                       "went (the unit's reload)."),
        QStringLiteral("PID"));
    parser.addOptions({ guard, idle, port, check, reload });
    // The room's rules, each off unless given.
    const QCommandLineOption membersOnly(
        QStringLiteral("members-only"),
        QStringLiteral("Relay nothing from an address and port that holds no slot, but a join; "
                       "the log counts what was held back."));
    const QCommandLineOption namesOwned(
        QStringLiteral("names-owned"),
        QStringLiteral("Relay a user's chat line only when it begins with that user's own nick "
                       "and \": \"; the sender is told why."));
    const QCommandLineOption oneNick(
        QStringLiteral("one-nick"),
        QStringLiteral("Refuse a join with a nick a user already has, or one that would read as "
                       "a command or split the user list; a rejoin from the same address and "
                       "port takes its slot again."));
    const QCommandLineOption flood(
        QStringLiteral("flood-limit"),
        QStringLiteral("Relay at most LINES lines of each user in any five seconds (1 to %1).")
            .arg(MaxFloodLimit),
        QStringLiteral("LINES"));
    const QCommandLineOption catchUp(
        QStringLiteral("catch-up"),
        QStringLiteral("Send a user who joins the last LINES chat lines said before (1 to %1), "
                       "between two plain lines that say what they are and when they were said.")
            .arg(protocol::MostEarlierLines),
        QStringLiteral("LINES"));
    parser.addOptions({ membersOnly, namesOwned, oneNick, flood, catchUp });

    const auto fail = [&](const QString &why) {
        options.stopText = QCoreApplication::applicationName() + QStringLiteral(": ") + why;
        options.stopStatus = 2;
        return options;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        options.stopText = parser.helpText();
        options.stopStatus = 0;
        return options;
    }
    if (parser.isSet(version)) {
        options.stopText
            = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion();
        options.stopStatus = 0;
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    options.guarded = parser.isSet(guard);
    if (parser.isSet(idle)) {
        const QString text = parser.value(idle);
        const std::optional<int> minutes = wholeNumber(text, 1, int(MaxIdleMinutes));
        if (!minutes)
            return fail(QStringLiteral("--idle-limit wants whole minutes from 1 to %1, not '%2'.")
                            .arg(MaxIdleMinutes)
                            .arg(text));
        options.idleLimit = *minutes;
    }
    options.rules.membersOnly = parser.isSet(membersOnly);
    options.rules.namesOwned = parser.isSet(namesOwned);
    options.rules.oneNickOneUser = parser.isSet(oneNick);
    if (parser.isSet(flood)) {
        const QString text = parser.value(flood);
        const std::optional<int> lines = wholeNumber(text, 1, MaxFloodLimit);
        if (!lines)
            return fail(QStringLiteral("--flood-limit wants whole lines from 1 to %1, not '%2'.")
                            .arg(MaxFloodLimit)
                            .arg(text));
        options.rules.floodLimit = *lines;
    }
    if (parser.isSet(catchUp)) {
        const QString text = parser.value(catchUp);
        const std::optional<int> lines = wholeNumber(text, 1, protocol::MostEarlierLines);
        if (!lines)
            return fail(QStringLiteral("--catch-up wants whole lines from 1 to %1, not '%2'.")
                            .arg(protocol::MostEarlierLines)
                            .arg(text));
        options.rules.catchUp = *lines;
    }
    if (parser.isSet(port)) {
        const std::optional<int> value = wholeNumber(parser.value(port), 1, 65535);
        if (!value)
            return fail(QStringLiteral("--port wants a UDP port from 1 to 65535, not '%1'.")
                            .arg(parser.value(port)));
        options.port = *value;
    }
    options.check = parser.isSet(check);
    if (parser.isSet(reload)) {
        const std::optional<int> pid = wholeNumber(parser.value(reload), 2, 999999999);
        if (!pid)
            return fail(QStringLiteral("--reload wants a process number, not '%1'.")
                            .arg(parser.value(reload)));
        options.reloadOf = *pid;
    }
    return options;
}

ServerSettings commandLineSettings(const DaemonOptions &options)
{
    ServerSettings settings;
    settings.guarded = options.guarded;
    settings.idleLimit = options.idleLimit;
    settings.rules = options.rules;
    return settings;
}

} // namespace relayhall

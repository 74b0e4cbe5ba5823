/*
 * Turns the command line into DaemonOptions, starting from the standard port. Wrong usage, help
 * and version come back as a text to stop with and a status, 2 for wrong usage and 0 for the other
 * two. Help wins over version, and both win over a stray argument or a bad value, which are looked
 * at later.
 */
#include "daemonoptions.h"

#include "idlelimit.h"
#include "literals.h"
#include "numbertext.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace relayhall {

DaemonOptions readDaemonOptions(const QStringList &arguments)
{
    DaemonOptions options;
    options.port = protocol::ServerPort;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Relayhall chat server without a window: it listens at once and relays every line "
        "to every user, as the windowed Relayhall does."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption guard(QStringLiteral("guard"),
                                   QStringLiteral("Block the user commands Drop_ and Color_."));
    const QCommandLineOption idle(QStringLiteral("idle-limit"),
                                  QStringLiteral("Close users silent for MINUTES (at least 1)."),
                                  QStringLiteral("MINUTES"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Listen on this UDP port instead of %1.").arg(protocol::ServerPort),
        QStringLiteral("PORT"));
    parser.addOptions({ guard, idle, port });

    // Gives back a copy of the options as they stand, so values read before the failure are still
    // in it.
    const auto fail = [&](const QString &why) {
        options.stopText = QCoreApplication::applicationName() + QStringLiteral(": ") + why;
        options.stopStatus = 2;
        return options;
    };
    // parse() only reports an unknown option or a lacking value, where process() would print and
    // exit by itself.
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
        // The same reading as the window's minutes box, taken down to whole minutes.
        const QString text = parser.value(idle);
        const IdleText rule = applyIdleTextRule(text);
        // A text that the rule would change is refused, not quietly corrected, and so is one that
        // turns the limit off.
        if (rule.text != text || rule.limitOff)
            return fail(QStringLiteral("--idle-limit wants a number of minutes, at least 1, not "
                                       "'%1'.")
                            .arg(text));
        options.idleLimit = idleLimit(text);
    }
    if (parser.isSet(port)) {
        bool ok = false;
        // toInt() clears ok for text that is no number or does not fit an int; 0 and 65536 do
        // parse and fail the range instead. Of a repeated option, value() gives the last.
        const int value = parser.value(port).toInt(&ok);
        if (!ok || value < 1 || value > 65535)
            return fail(QStringLiteral("--port wants a UDP port from 1 to 65535, not '%1'.")
                            .arg(parser.value(port)));
        options.port = value;
    }
    return options;
}

} // namespace relayhall

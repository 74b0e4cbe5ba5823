#pragma once

#include "roomrules.h"
#include "statelayout.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace relayhall {

// What the headless server is told on its command line.
struct DaemonOptions
{
    int port = 0;
    bool guarded = false;
    std::optional<qint64> idleLimit; // whole minutes; none: no limit
    RoomRules rules; // --members-only, --names-owned, --one-nick, --flood-limit
    // --check: reads what the service manager or a reloading run hands, takes nothing, and
    // says whether this program would start with it.
    bool check = false;
    // --reload PID: asks the relayhalld of that process to reload, and waits for its answer.
    std::optional<int> reloadOf;
    // Set when the program should stop at once: the text to print and the exit status (0 for
    // --help and --version, 2 for a bad option or value, with a one-line error naming it).
    QString stopText;
    std::optional<int> stopStatus;
};

DaemonOptions readDaemonOptions(const QStringList &arguments);
// The settings the command line gives, each from the command line.
ServerSettings commandLineSettings(const DaemonOptions &options);

} // namespace relayhall

#pragma once

#include "roomrules.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace relayhall {

// The longest idle limit the command line takes: a year.
inline constexpr int MaxIdleMinutes = 365 * 24 * 60;

// What the headless server is told on its command line.
struct DaemonOptions
{
    int port = 0;
    bool guarded = false;
    std::optional<qint64> idleLimit; // whole minutes; none: no limit
    RoomRules rules; // --members-only, --names-owned, --one-nick, --flood-limit
    // Set when the program should stop at once: the text to print and the exit status (0 for
    // --help and --version, 2 for a bad option or value, with a one-line error naming it).
    QString stopText;
    std::optional<int> stopStatus;
};

DaemonOptions readDaemonOptions(const QStringList &arguments);

} // namespace relayhall

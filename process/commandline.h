#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace process {

// The windowed programs' command line: --help and --version, and nothing else but the toolkit's
// own options (-platform, -display and the like), which the toolkit takes out of the list.
struct ProgramInfo
{
    QString name; // "Relayhall"
    QString purpose; // one sentence for --help
};

// Before the toolkit starts (it may need a display that is not there): --help or --version is
// answered on standard output; the exit status to end with then, none to go on.
std::optional<int> answerInfoOptions(const ProgramInfo &program, int argc, char **argv);

// Before the toolkit starts, which ends the program when it finds no display: an argument that
// cannot be one of the toolkit's own options is refused at once, with one line on standard
// error; the exit status (2) to end with then, none to go on.
std::optional<int> refuseForeignArguments(const ProgramInfo &program, int argc, char **argv);

// Once the toolkit has taken its own options out: anything left is refused with one line on
// standard error; the exit status (2) to end with then, none to go on.
std::optional<int> refuseOtherArguments(const ProgramInfo &program, const QStringList &arguments);

} // namespace process

#include "commandline.h"

#include <cstdio>
#include <cstring>

namespace process {

std::optional<int> answerInfoOptions(const ProgramInfo &program, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            const QString usage = QStringLiteral("Usage: %1 [--help | --version]\n%2\n\n"
                                                 "  --help     print this help and end\n"
                                                 "  --version  print the version and end\n")
                                      .arg(program.name, program.purpose);
            std::fputs(usage.toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", program.name.toLocal8Bit().constData(), RELAYHALL_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> refuseOtherArguments(const ProgramInfo &program, const QStringList &arguments)
{
    if (arguments.size() <= 1)
        return std::nullopt;
    const QString line = QStringLiteral("%1: unknown argument '%2'; %1 takes --help and --version "
                                        "only.\n")
                             .arg(program.name, arguments.at(1));
    std::fputs(line.toLocal8Bit().constData(), stderr);
    return 2;
}

} // namespace process

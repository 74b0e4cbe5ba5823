/*
 * Checks a program's command line and tells the caller whether to go on: an empty result means
 * continue, a number means the arguments have been dealt with, 0 after an answer and 2 after a
 * refusal. The two refusing functions differ in that one lets the toolkit's own options pass,
 * while the other accepts nothing beyond the program's name.
 */
#include "commandline.h"

#include <cstdio>
#include <cstring>

namespace process {

std::optional<int> answerInfoOptions(const ProgramInfo &program, int argc, char **argv)
{
    // The first of the two options found decides, and other arguments are passed over: "x
    // --version --help" prints the version.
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

namespace {

int refuse(const ProgramInfo &program, const QString &argument)
{
    // Both values go in with one arg() call, so a "%1" typed by the user is printed as it stands.
    const QString line = QStringLiteral("%1: unknown argument '%2'; %1 takes --help and --version "
                                        "only.\n")
                             .arg(program.name, argument);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    return 2;
}

// The toolkit's own options (QGuiApplication's, QApplication's and the X11 platform's), with one
// dash or two; those that take a value take the next argument, or one after '='.
constexpr const char *ToolkitOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "name",          "title",   "icon",
    "visual",      "qmljsdebugger",
};
constexpr const char *ToolkitFlags[] = { "reverse", "widgetcount", "nograb", "dograb", "sync" };

// 0: not the toolkit's; 1: the toolkit's, alone; 2: the toolkit's, with the next as its value.
int toolkitArgumentCount(const char *argument)
{
    if (argument[0] != '-')
        return 0;
    // A lone "-" or "--" leaves an empty name, which matches no option and is refused.
    const char *name = argument + (argument[1] == '-' ? 2 : 1);
    const char *equals = std::strchr(name, '=');
    const std::size_t length = equals ? std::size_t(equals - name) : std::strlen(name);
    // Compares the whole name up to any '='. In "--platform=xcb" the length is 8, which fits
    // "platform"; "--plat" has 4 and does not match.
    const auto is = [&](const char *option) {
        return std::strlen(option) == length && std::strncmp(option, name, length) == 0;
    };
    for (const char *option : ToolkitOptionsWithValue) {
        // "-platform xcb" takes two arguments, "-platform=xcb" one.
        if (is(option))
            return equals ? 1 : 2;
    }
    for (const char *flag : ToolkitFlags) {
        // A flag takes no value, so "--sync=1" is refused.
        if (is(flag) && !equals)
            return 1;
    }
    return 0;
}

} // namespace

std::optional<int> refuseForeignArguments(const ProgramInfo &program, int argc, char **argv)
{
    for (int i = 1; i < argc;) {
        const int count = toolkitArgumentCount(argv[i]);
        if (count == 0)
            return refuse(program, QString::fromLocal8Bit(argv[i]));
        // Steps over an option's value without looking at it. When the value is missing at the
        // end, the index passes argc and the loop simply ends.
        i += count;
    }
    return std::nullopt;
}

std::optional<int> refuseOtherArguments(const ProgramInfo &program, const QStringList &arguments)
{
    // The first entry is the program's name; of several others only the first is reported.
    if (arguments.size() <= 1)
        return std::nullopt;
    return refuse(program, arguments.at(1));
}

} // namespace process

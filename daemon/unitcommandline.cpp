#include "unitcommandline.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace relayhall {
namespace {

constexpr char Manager[] = "org.freedesktop.systemd1";
constexpr char ServiceInterface[] = "org.freedesktop.systemd1.Service";
constexpr std::uint64_t CallLimitUs = 2'000'000;

struct BusDeleter
{
    void operator()(sd_bus *bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter
{
    void operator()(sd_bus_message *message) const { sd_bus_message_unref(message); }
};

QString failed(const char *what, int r)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                         QString::fromLocal8Bit(std::strerror(-r)));
}

} // namespace

std::vector<QByteArray> unitCommandLine(QString *problem)
{
    sd_bus *opened = nullptr;
    if (const int r = sd_bus_open_system(&opened); r < 0) {
        *problem = failed("no system bus", r);
        return {};
    }
    const std::unique_ptr<sd_bus, BusDeleter> bus(opened);
    sd_bus_set_method_call_timeout(bus.get(), CallLimitUs);
    // The manager's own answer, not this process's cgroup file, which a namespace may hide.
    sd_bus_error error {};
    sd_bus_message *unitReply = nullptr;
    int r = sd_bus_call_method(bus.get(), Manager, "/org/freedesktop/systemd1",
                               "org.freedesktop.systemd1.Manager", "GetUnitByPID", &error,
                               &unitReply, "u", std::uint32_t(::getpid()));
    if (r < 0) {
        *problem = QStringLiteral("no unit of the service manager's runs this process: %1")
                       .arg(QString::fromUtf8(error.message ? error.message : "no answer"));
        sd_bus_error_free(&error);
        return {};
    }
    const std::unique_ptr<sd_bus_message, MessageDeleter> unitAnswer(unitReply);
    const char *pathText = nullptr;
    if (r = sd_bus_message_read(unitAnswer.get(), "o", &pathText); r < 0) {
        *problem = failed("the manager's answer", r);
        return {};
    }
    const QByteArray path(pathText);

    // The unit is this process's own only if this process is its main one: under another
    // program's unit (a shell's scope, a test's runner) its command line is not this program's.
    std::uint32_t mainPid = 0;
    r = sd_bus_get_property_trivial(bus.get(), Manager, path.constData(), ServiceInterface,
                                        "MainPID", &error, 'u', &mainPid);
    if (r < 0 || mainPid != std::uint32_t(::getpid())) {
        *problem = r < 0 ? QStringLiteral("the manager did not answer: %1")
                               .arg(QString::fromUtf8(error.message ? error.message : "no answer"))
                         : QStringLiteral("this process is not the main one of its unit");
        sd_bus_error_free(&error);
        return {};
    }
    sd_bus_message *replied = nullptr;
    r = sd_bus_get_property(bus.get(), Manager, path.constData(), ServiceInterface, "ExecStart",
                            &error,
                            &replied, "a(sasbttttuii)");
    if (r < 0) {
        *problem = QStringLiteral("the manager did not give ExecStart: %1")
                       .arg(QString::fromUtf8(error.message ? error.message : "no answer"));
        sd_bus_error_free(&error);
        return {};
    }
    const std::unique_ptr<sd_bus_message, MessageDeleter> reply(replied);
    std::vector<QByteArray> commandLine;
    int commands = 0;
    if (sd_bus_message_enter_container(reply.get(), 'a', "(sasbttttuii)") > 0) {
        while (sd_bus_message_enter_container(reply.get(), 'r', "sasbttttuii") > 0) {
            ++commands;
            const char *program = nullptr;
            char **arguments = nullptr;
            if (sd_bus_message_read(reply.get(), "s", &program) > 0
                && sd_bus_message_read_strv(reply.get(), &arguments) >= 0 && commands == 1) {
                commandLine.emplace_back(program);
                for (char **a = arguments; a != nullptr && *a != nullptr; ++a) {
                    if (a != arguments)
                        commandLine.emplace_back(*a);
                }
            }
            for (char **a = arguments; a != nullptr && *a != nullptr; ++a)
                std::free(*a);
            std::free(arguments);
            sd_bus_message_skip(reply.get(), "bttttuii");
            sd_bus_message_exit_container(reply.get());
        }
    }
    if (commands != 1) {
        *problem = QStringLiteral("the unit's ExecStart= holds %1 commands, not one").arg(commands);
        return {};
    }
    // A variable the manager expands at the start: its value now is not known here.
    for (const QByteArray &argument : commandLine) {
        if (argument.contains('$')) {
            *problem = QStringLiteral("the unit's ExecStart= names a variable (%1)")
                           .arg(QString::fromUtf8(argument));
            return {};
        }
    }
    return commandLine;
}

} // namespace relayhall

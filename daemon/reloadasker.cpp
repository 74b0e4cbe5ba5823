#include "runhandover.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace relayhall {
namespace {

// How long the asker waits for the answer: the unit's reload is given far longer.
constexpr int AnswerLimitS = 60;
// A program from before the answers never gives one: where the running program is not the one
// installed (an upgrade), the asker waits this long, then goes by whether it was executed anew.
constexpr int OlderAnswerLimitS = 5;

QByteArray programOf(qint64 pid)
{
    char link[4096];
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t n = ::readlink(path.constData(), link, sizeof link - 1);
    return n > 0 ? QByteArray(link, n) : QByteArray();
}

void say(const char *text)
{
    std::fprintf(stderr, "relayhalld: %s\n", text);
}

} // namespace

int askReload(qint64 pid)
{
    sigset_t answers;
    sigemptyset(&answers);
    sigaddset(&answers, SIGRTMIN);
    // A stop of the service during its reload ends the wait, not the unit's reload with a fault.
    sigaddset(&answers, SIGTERM);
    sigaddset(&answers, SIGINT);
    ::sigprocmask(SIG_BLOCK, &answers, nullptr);
    // Ignored by the unit's shell until here (see the unit): taken from now on.
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    const QByteArray before = programOf(pid);
    const bool replaced = before.isEmpty() || before.endsWith(" (deleted)");
    sigval asked {};
    asked.sival_int = ReloadAsked;
    if (::sigqueue(pid_t(pid), SIGHUP, asked) != 0) {
        if (errno == ESRCH) {
            // Gone before it was asked: the service stopped (the manager runs the reload's
            // commands on through a stop), or crashed, and its restart goes on without a reload.
            say("the process to reload has ended: nothing to reload");
            return 0;
        }
        std::fprintf(stderr, "relayhalld: process %lld cannot be asked to reload: %s\n",
                     static_cast<long long>(pid), std::strerror(errno));
        return 1;
    }
    const int limit = replaced ? OlderAnswerLimitS : AnswerLimitS;
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const timespec step { 0, 100 * 1000 * 1000 };
        siginfo_t info {};
        const int got = ::sigtimedwait(&answers, &info, &step);
        if (got == SIGTERM || got == SIGINT) {
            say("the service is stopping: the reload ends with it");
            return 0;
        }
        if (got == SIGRTMIN && info.si_pid == pid_t(pid) && info.si_code == SI_QUEUE) {
            const int value = info.si_value.sival_int;
            const int detail = value & 0xFFFF;
            switch (value & ~0xFFFF) {
            case ReloadAnswerReloaded:
                return 0;
            case ReloadAnswerRefused:
                std::fprintf(stderr,
                             "relayhalld: the reload was refused: the installed program failed "
                             "its check (status %d); the running program serves on, with every "
                             "user. The journal tells why: journalctl -u relayhalld\n",
                             detail);
                return 1;
            default:
                std::fprintf(stderr,
                             "relayhalld: the reload could not execute the program: %s; the "
                             "service is restarted with its users\n",
                             std::strerror(detail));
                return 1;
            }
        }
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            // A stop (whose signal this asker did not take), or a crash, which the restart
            // goes on from: the reload is over either way.
            say("the process ended during its reload");
            return 0;
        }
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= limit) {
            if (replaced) {
                const QByteArray after = programOf(pid);
                if (!after.isEmpty() && !after.endsWith(" (deleted)")) {
                    say("reloaded by a program of an earlier version, which does not answer");
                    return 0;
                }
                say("no answer to the reload from a program of an earlier version: see "
                    "journalctl -u relayhalld");
                return 0;
            }
            std::fprintf(stderr, "relayhalld: no answer to the reload within %d s\n", limit);
            return 1;
        }
    }
}

} // namespace relayhall

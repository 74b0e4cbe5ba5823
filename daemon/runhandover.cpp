#include "runhandover.h"

#include <QByteArray>

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace relayhall::runhandover {
namespace {

void storeOne(int descriptor, const char *name)
{
    const QByteArray message = QByteArray("FDSTORE=1\nFDNAME=") + name;
    ::sd_pid_notify_with_fds(0, 0, message.constData(), &descriptor, 1);
}

} // namespace

bool underServiceManager()
{
    const char *socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

Handed takeHanded()
{
    Handed handed;
    char **names = nullptr;
    const int count = ::sd_listen_fds_with_names(1, &names);
    for (int i = 0; i < count; ++i) {
        const int fd = SD_LISTEN_FDS_START + i;
        const char *name = names != nullptr ? names[i] : "";
        int *slot = std::strcmp(name, SocketName) == 0 ? &handed.socket
            : std::strcmp(name, StateName) == 0        ? &handed.state
                                                       : nullptr;
        if (slot == nullptr || *slot >= 0) {
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        *slot = fd;
    }
    if (names != nullptr) {
        for (int i = 0; i < count; ++i)
            std::free(names[i]);
        std::free(names);
    }
    return handed;
}

int newStateFile()
{
    return ::memfd_create("relayhalld-state", MFD_CLOEXEC);
}

void store(int socket, int state)
{
    if (!underServiceManager())
        return;
    if (socket >= 0)
        storeOne(socket, SocketName);
    if (state >= 0)
        storeOne(state, StateName);
}

void emptyStore()
{
    if (!underServiceManager())
        return;
    for (const char *name : { SocketName, StateName }) {
        const QByteArray message = QByteArray("FDSTOREREMOVE=1\nFDNAME=") + name;
        ::sd_notify(0, message.constData());
    }
}

void reexecute(char *const argv[], int socket, int state)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const QByteArray reloading = "RELOADING=1\nSTATUS=Handing the users to the program anew\n"
                                 "MONOTONIC_USEC="
        + QByteArray::number(qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    ::sd_notify(0, reloading.constData());
    // At 3 and 4, as the service manager hands them; moved out of the way first, in case
    // either is already there.
    const int movedSocket = ::fcntl(socket, F_DUPFD_CLOEXEC, 10);
    const int movedState = ::fcntl(state, F_DUPFD_CLOEXEC, 10);
    if (movedSocket < 0 || movedState < 0 || ::dup2(movedSocket, SD_LISTEN_FDS_START) < 0
        || ::dup2(movedState, SD_LISTEN_FDS_START + 1) < 0)
        return;
    ::setenv("LISTEN_FDS", "2", 1);
    ::setenv("LISTEN_PID", QByteArray::number(qint64(::getpid())).constData(), 1);
    ::setenv("LISTEN_FDNAMES", (QByteArray(SocketName) + ':' + StateName).constData(), 1);
    ::execvp(argv[0], argv);
}

} // namespace relayhall::runhandover

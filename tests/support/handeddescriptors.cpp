#include "handeddescriptors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

int boundServerSocket(quint16 &port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        qFatal("no UDP socket could be bound");
    port = ntohs(local.sin_port);
    return fd;
}

int memoryFile(const QByteArray &contents)
{
    const int fd = ::memfd_create("state", MFD_CLOEXEC);
    if (fd < 0
        || ::pwrite(fd, contents.constData(), std::size_t(contents.size()), 0) != contents.size())
        qFatal("no memory file could be written");
    return fd;
}

QByteArray contentsOf(int descriptor)
{
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0)
        return {};
    QByteArray contents(qsizetype(status.st_size), '\0');
    const ssize_t got = ::pread(descriptor, contents.data(), std::size_t(contents.size()), 0);
    contents.truncate(std::max<qsizetype>(0, got));
    return contents;
}

#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A unix datagram socket bound at the path, or -1.
inline int boundUnixDatagramSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    std::memcpy(address.sun_path, name.constData(),
                std::min(sizeof address.sun_path - 1, std::size_t(name.size())));
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a datagram waits on the socket before the deadline.
inline bool datagramWaits(int fd, const QDeadlineTimer &deadline)
{
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// A unix datagram socket bound at a path the test chose: a stand-in for the journal's socket.
class UnixDatagrams
{
public:
    explicit UnixDatagrams(const QString &path)
        : m_fd(boundUnixDatagramSocket(path))
    {
        // Room for a burst of the longest records while the test looks elsewhere.
        const int room = 8 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    ~UnixDatagrams() { ::close(m_fd); }
    UnixDatagrams(const UnixDatagrams &) = delete;
    UnixDatagrams &operator=(const UnixDatagrams &) = delete;

    bool isBound() const { return m_fd >= 0; }
    // The next datagram, waiting at most timeoutMs for it; empty when none came.
    QByteArray next(int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (!datagramWaits(m_fd, deadline))
                return {};
            QByteArray data(256 * 1024, Qt::Uninitialized);
            const ssize_t n = ::recv(m_fd, data.data(), std::size_t(data.size()), 0);
            if (n >= 0) {
                data.resize(n);
                return data;
            }
        }
    }

private:
    int m_fd;
};

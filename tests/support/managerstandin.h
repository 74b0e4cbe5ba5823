#pragma once

#include "unixdatagrams.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QString>

// A stand-in for the service manager's notification socket, bound at a path the test chose,
// that keeps a file-descriptor store as the manager does: the descriptors sent with "FDSTORE=1"
// under their FDNAME (its own duplicates, as they arrive by SCM_RIGHTS), and each dropped again
// by "FDSTOREREMOVE=1".
class ManagerStandIn
{
public:
    explicit ManagerStandIn(const QString &path)
        : m_fd(boundUnixDatagramSocket(path))
    { }
    ~ManagerStandIn()
    {
        for (const int fd : std::as_const(stored))
            ::close(fd);
        ::close(m_fd);
    }
    ManagerStandIn(const ManagerStandIn &) = delete;
    ManagerStandIn &operator=(const ManagerStandIn &) = delete;

    bool isBound() const { return m_fd >= 0; }

    // Takes messages in until one holds the field, waiting at most timeoutMs in all; false when
    // none came. Every message taken is in `messages`.
    bool waitFor(const QByteArray &field, int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (!datagramWaits(m_fd, deadline))
                return false;
            if (takeOne().split('\n').contains(field))
                return true;
        }
    }

    // Takes in what has come by now, without waiting: once the sender has ended.
    void takeWaiting()
    {
        pollfd p { m_fd, POLLIN, 0 };
        while (::poll(&p, 1, 0) > 0)
            takeOne();
    }

    QList<QByteArray> messages;
    QMap<QByteArray, int> stored;
    QList<QByteArray> removed; // names, in the order removed

private:
    QByteArray takeOne()
    {
        QByteArray data(64 * 1024, Qt::Uninitialized);
        iovec part { data.data(), std::size_t(data.size()) };
        alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))];
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0)
            return {};
        data.resize(n);
        QList<int> fds;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    fds.append(fd);
                }
            }
        }
        const QList<QByteArray> fields = data.split('\n');
        QByteArray name = "stored";
        for (const QByteArray &field : fields) {
            if (field.startsWith("FDNAME="))
                name = field.mid(7);
        }
        if (fields.contains("FDSTORE=1")) {
            for (const int fd : std::as_const(fds)) {
                if (stored.contains(name))
                    ::close(stored.take(name));
                stored.insert(name, fd);
            }
            fds.clear();
        }
        if (fields.contains("FDSTOREREMOVE=1")) {
            if (stored.contains(name))
                ::close(stored.take(name));
            removed.append(name);
        }
        for (const int fd : std::as_const(fds))
            ::close(fd);
        messages.append(data);
        return data;
    }

    int m_fd;
};

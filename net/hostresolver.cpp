#include "hostresolver.h"

#include "helperthreads.h"

#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace net {

// Where a lookup's thread hands its answer over: the receiver lives on the asking thread as
// long as the resolver does, and the thread posts to it only while it does.
struct SystemResolver::Mailbox
{
    std::mutex mutex;
    QObject *receiver = nullptr;
};

namespace {

std::optional<quint32> firstIPv4(const QByteArray &name)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    const quint32 value = ntohl(address->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return value;
}

} // namespace

SystemResolver::SystemResolver()
    : m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->receiver = new QObject;
}

SystemResolver::~SystemResolver()
{
    const std::lock_guard lock(m_mailbox->mutex);
    delete m_mailbox->receiver; // queued answers go with it
    m_mailbox->receiver = nullptr;
}

void SystemResolver::lookUp(const QString &name, Answer answer)
{
    process::startHelper(
        [mailbox = m_mailbox, name = name.toUtf8(), answer = std::move(answer)]() mutable {
            const std::optional<quint32> address = firstIPv4(name);
            const std::lock_guard lock(mailbox->mutex);
            if (mailbox->receiver)
                QMetaObject::invokeMethod(
                    mailbox->receiver, [answer = std::move(answer), address] { answer(address); },
                    Qt::QueuedConnection);
        });
}

SystemResolver &systemResolver()
{
    static SystemResolver resolver;
    return resolver;
}

} // namespace net

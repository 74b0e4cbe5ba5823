#include "udpcrowd.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loadkit {

UdpSocket::UdpSocket()
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    const int buffer = 32 * 1024 * 1024; // the system caps it at its limit
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
}

UdpSocket::~UdpSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpSocket::sendTo(uint16_t port, const std::string &data) const
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&addr),
                    sizeof addr)
        == ssize_t(data.size());
}

std::string makeLine(int sender, uint64_t seq, Clock::time_point sentAt, std::size_t size)
{
    char head[96];
    const long long ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(sentAt.time_since_epoch()).count();
    const int n = std::snprintf(head, sizeof head, "u%d: #%llu @%lld ", sender,
                                static_cast<unsigned long long>(seq), ns);
    std::string line(head, std::size_t(n));
    if (line.size() < size)
        line.append(size - line.size(), 'x');
    return line;
}

bool readLine(const char *data, std::size_t size, LineStamp &stamp)
{
    if (size < 4 || data[0] != 'u')
        return false;
    char buffer[96];
    const std::size_t n = std::min(size, sizeof buffer - 1);
    std::memcpy(buffer, data, n);
    buffer[n] = 0;
    int sender = 0;
    unsigned long long seq = 0;
    long long ns = 0;
    if (std::sscanf(buffer, "u%d: #%llu @%lld", &sender, &seq, &ns) != 3)
        return false;
    stamp.sender = sender;
    stamp.seq = seq;
    stamp.sentAt = Clock::time_point(std::chrono::nanoseconds(ns));
    return true;
}

Crowd::Crowd(int members)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < members; ++i) {
        m_sockets.push_back(std::make_unique<UdpSocket>());
        epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.u32 = uint32_t(i);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_sockets.back()->fd(), &ev);
    }
}

Crowd::~Crowd()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool Crowd::joinAll(uint16_t relayPort, const std::string &namePrefix,
                    std::chrono::milliseconds timeout)
{
    for (int i = 0; i < size(); ++i) {
        const std::string name = namePrefix + std::to_string(i);
        member(i).sendTo(relayPort, "Connect_" + name);
        bool announced = false;
        receiveUntil(
            [&](int who, const char *data, std::size_t n, Clock::time_point) {
                if (who == i && std::string(data, n).rfind("Connected " + name, 0) == 0)
                    announced = true;
            },
            [&] { return announced; }, timeout);
        if (!announced)
            return false;
    }
    return true;
}

bool Crowd::receiveUntil(const Handler &onDatagram, const std::function<bool()> &done,
                         std::chrono::milliseconds timeout)
{
    constexpr int Batch = 64;
    static thread_local std::vector<char> storage(Batch * 65536);
    mmsghdr messages[Batch];
    iovec vectors[Batch];
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        epoll_event events[32];
        const int ready
            = ::epoll_wait(m_epoll, events, 32, int(std::min<long long>(left.count(), 50)));
        for (int e = 0; e < ready; ++e) {
            const int who = int(events[e].data.u32);
            for (;;) {
                for (int b = 0; b < Batch; ++b) {
                    vectors[b] = { storage.data() + std::size_t(b) * 65536, 65536 };
                    messages[b] = {};
                    messages[b].msg_hdr.msg_iov = &vectors[b];
                    messages[b].msg_hdr.msg_iovlen = 1;
                }
                const int got
                    = ::recvmmsg(member(who).fd(), messages, Batch, MSG_DONTWAIT, nullptr);
                if (got <= 0)
                    break;
                const auto now = Clock::now();
                for (int b = 0; b < got; ++b)
                    onDatagram(who, static_cast<const char *>(vectors[b].iov_base),
                               messages[b].msg_len, now);
                if (got < Batch)
                    break;
            }
        }
    }
    return true;
}

void Crowd::drain(std::chrono::milliseconds quiet)
{
    for (;;) {
        bool any = false;
        receiveUntil([&](int, const char *, std::size_t, Clock::time_point) { any = true; },
                     [&] { return any; }, quiet);
        if (!any)
            return;
    }
}

} // namespace loadkit

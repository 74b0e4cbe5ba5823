#include "batchsend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>

namespace net {
namespace {

// The real system calls behind a burst.
class SocketCalls final : public BatchSendCalls
{
public:
    SocketCalls(int fd, mmsghdr *messages)
        : m_fd(fd)
        , m_messages(messages)
    { }
    int send(std::size_t first, std::size_t count) override
    {
        // RelaySocket puts its descriptor in blocking mode, so the flag is what keeps a full
        // buffer from blocking here; the waiting is left to sendBatch and its deadline.
        const int sent = ::sendmmsg(m_fd, m_messages + first, unsigned(count), MSG_DONTWAIT);
        return sent >= 0 ? sent : -errno;
    }
    void waitWritable(int ms) override
    {
        pollfd p { m_fd, POLLOUT, 0 };
        ::poll(&p, 1, ms);
    }
    void pause(int ms) override { ::poll(nullptr, 0, ms); }
    std::int64_t nowMs() override { return steadyMs(); }

private:
    int m_fd;
    mmsghdr *m_messages;
};

} // namespace

std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SendMessages::resize(std::size_t count)
{
    // The records only grow. Growing can move the vectors' storage, so the loop below points every
    // header afresh from index 0, and an entry filled before the growth has to be set again.
    if (m_messages.size() >= count)
        return;
    m_messages.resize(count);
    m_payloads.resize(count);
    m_destinations.resize(count);
    m_controls.resize(count);
    // Each header points at its own destination and payload for good: a burst fills in only
    // what changes from one datagram to the next.
    for (std::size_t i = 0; i < count; ++i) {
        msghdr &header = m_messages[i].msg_hdr;
        header = {};
        header.msg_name = &m_destinations[i];
        header.msg_namelen = sizeof m_destinations[i];
        header.msg_iov = &m_payloads[i];
        header.msg_iovlen = 1;
        m_destinations[i] = {};
        m_destinations[i].sin_family = AF_INET;
        cmsghdr *c = reinterpret_cast<cmsghdr *>(m_controls[i].bytes);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    }
}

BatchSendResult SendMessages::send(int fd, std::size_t count)
{
    SocketCalls calls(fd, m_messages.data());
    return sendBatch(calls, count);
}

BatchSendResult sendBatch(BatchSendCalls &calls, std::size_t count, int waitLimitMs)
{
    BatchSendResult result;
    // The wait is reckoned from the first full buffer: a burst that meets none reads no clock.
    std::optional<std::int64_t> deadline;
    std::size_t done = 0;
    // A refusal reported for an earlier datagram (the socket keeps port-unreachable answers)
    // fails the next send without sending it; such a send is made again. Answers that keep
    // coming between the tries are bounded: then the datagram counts as failed.
    int refusalRetries = 0;
    while (done < count) {
        const int taken = calls.send(done, count - done);
        if (taken > 0) {
            done += std::size_t(taken);
            result.sent += std::size_t(taken);
            refusalRetries = 0;
            continue;
        }
        const int error = -taken;
        if (error == EINTR)
            continue;
        if (error == ECONNREFUSED && refusalRetries < MostRefusalRetries) {
            ++refusalRetries;
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || taken == 0) {
            const std::int64_t now = calls.nowMs();
            if (!deadline)
                deadline = now + waitLimitMs;
            const std::int64_t left = *deadline - now;
            if (left <= 0) {
                result.dropped = count - done;
                result.lastError = error;
                break;
            }
            // Poll does not see a full device queue (ENOBUFS): wait a little and try again.
            if (error == ENOBUFS)
                calls.pause(int(std::min<std::int64_t>(left, 1)));
            else
                calls.waitWritable(int(left));
            continue;
        }
        ++result.failed;
        result.lastError = error;
        ++done;
        refusalRetries = 0;
    }
    return result;
}

} // namespace net

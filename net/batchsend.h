#pragma once

#include "batchread.h"
#include "destination.h"

#include <QtGlobal>

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace net {

// The system calls behind one burst of sends, so that a test can script a full buffer.
class BatchSendCalls
{
public:
    virtual ~BatchSendCalls() = default;
    // Hands the datagrams first .. first + count - 1 to the system, in order; returns how many
    // it took (at least one), or the negated errno of the first one it could not take.
    virtual int send(std::size_t first, std::size_t count) = 0;
    // Waits until the socket can take more, or until ms milliseconds have passed.
    virtual void waitWritable(int ms) = 0;
    // Waits ms milliseconds: for a full queue below the socket, which poll does not report.
    virtual void pause(int ms) = 0;
    // A monotonic clock in milliseconds.
    virtual std::int64_t nowMs() = 0;
};

struct BatchSendResult
{
    std::size_t sent = 0;
    std::size_t failed = 0; // refused for good, one datagram each
    std::size_t dropped = 0; // still waiting when the burst's wait ran out
    int lastError = 0; // the errno of the last datagram not sent
};

// A monotonic clock in milliseconds: the time a burst waits, and the age of what a socket keeps.
std::int64_t steadyMs();

// The longest a burst waits in all for a full buffer to drain: a stuck network must not freeze
// the window.
inline constexpr int BurstWaitLimitMs = 50;

// Every datagram handed to an endpoint since it was made: sent, refused by the system, or
// dropped when a full buffer did not drain within a burst's wait limit.
struct SendCounts
{
    quint64 sent = 0;
    quint64 failed = 0;
    quint64 dropped = 0;
    void add(const BatchSendResult &result)
    {
        sent += result.sent;
        failed += result.failed;
        dropped += result.dropped;
    }
};

// The system call's records of a burst of datagrams: header, destination, payload and, for a
// datagram that must leave from a given local address, that address. Kept from one burst to the
// next, so that a burst allocates nothing.
class SendMessages
{
public:
    void resize(std::size_t count);
    // The i-th datagram: to its destination, from its local address when fromAddress is set.
    // The bytes must stay where they are until the burst is sent. Inline: it is called once for
    // every datagram a relay sends.
    void set(std::size_t i, const protocol::Destination &to, const char *data, std::size_t size,
             bool fromAddress);
    // Sends the first count datagrams on the socket (sendBatch, over sendmmsg).
    BatchSendResult send(int fd, std::size_t count);

private:
    std::vector<mmsghdr> m_messages;
    std::vector<iovec> m_payloads;
    std::vector<sockaddr_in> m_destinations;
    std::vector<AddressControl> m_controls;
};

inline void SendMessages::set(std::size_t i, const protocol::Destination &to, const char *data,
                              std::size_t size, bool fromAddress)
{
    m_destinations[i].sin_addr.s_addr = htonl(to.address);
    m_destinations[i].sin_port = htons(to.port);
    m_payloads[i] = { const_cast<char *>(data), size };
    msghdr &header = m_messages[i].msg_hdr;
    if (fromAddress) {
        header.msg_control = m_controls[i].bytes;
        header.msg_controllen = sizeof m_controls[i].bytes;
        in_pktinfo info {};
        info.ipi_spec_dst.s_addr = htonl(to.from);
        std::memcpy(CMSG_DATA(CMSG_FIRSTHDR(&header)), &info, sizeof info);
    } else {
        header.msg_control = nullptr;
        header.msg_controllen = 0;
    }
}

// How often in a row a send failed by refusals reported for earlier datagrams is made again.
inline constexpr int MostRefusalRetries = 8;

// Sends a burst of count datagrams in order. A full buffer is waited for and the send made
// again; a datagram the system refuses for good is skipped alone; once the burst has waited
// BurstWaitLimitMs in all, the rest of it is dropped.
BatchSendResult sendBatch(BatchSendCalls &calls, std::size_t count,
                          int waitLimitMs = BurstWaitLimitMs);

} // namespace net

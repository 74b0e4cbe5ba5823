#pragma once

#include "destination.h"

#include <QByteArray>
#include <QByteArrayView>

#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>
#include <vector>

namespace net {

// The control message that carries a datagram's local address (IP_PKTINFO), either way.
struct AddressControl
{
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
};

// Reads up to Size datagrams in one system call, each whole (up to the largest a datagram can
// be), with its source and the local address it reached. The buffers are made at the first
// read and kept: a read allocates nothing, and untouched pages cost no memory.
class BatchRead
{
public:
    static constexpr int Size = 64;

    // Reads what waits on the socket; with wait, waits for the first datagram (up to the
    // socket's receive limit, or a signal). The number read (0: none, or an error). What an
    // earlier read returned is gone.
    int receive(int fd, bool wait = false);
    // The i-th datagram of the last read: valid until the next read.
    QByteArrayView data(int i) const;
    protocol::Destination source(int i) const;
    // Whether a read since the last call was failed by a refusal the system reported for an
    // earlier send: the socket's error queue then holds it.
    bool takeRefusalSeen() { return std::exchange(m_refusalSeen, false); }

private:
    QByteArray m_buffers;
    std::vector<mmsghdr> m_messages;
    std::vector<iovec> m_payloads;
    std::vector<sockaddr_in> m_sources;
    std::vector<AddressControl> m_controls;
    std::size_t m_filled = 0; // the headers the last read wrote lengths into
    bool m_refusalSeen = false;
};

} // namespace net

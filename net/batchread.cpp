#include "batchread.h"

#include "literals.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

namespace net {
namespace {

constexpr std::size_t BufferSize = protocol::MaxDatagramSize + 1;

// The local address a datagram reached, from its IP_PKTINFO; 0 when it is not there.
quint32 pktinfoAddress(const msghdr &msg)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr *>(&msg), c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return ntohl(info.ipi_spec_dst.s_addr);
        }
    }
    return 0;
}

} // namespace

int BatchRead::receive(int fd, bool wait)
{
    if (m_messages.empty()) {
        m_buffers = QByteArray(qsizetype(BufferSize * Size), Qt::Uninitialized);
        m_messages.resize(Size);
        m_payloads.resize(Size);
        m_sources.resize(Size);
        m_controls.resize(Size);
        for (std::size_t i = 0; i < std::size_t(Size); ++i) {
            m_payloads[i] = { m_buffers.data() + i * BufferSize, BufferSize };
            msghdr &header = m_messages[i].msg_hdr;
            header = {};
            header.msg_name = &m_sources[i];
            header.msg_iov = &m_payloads[i];
            header.msg_iovlen = 1;
            header.msg_control = m_controls[i].bytes;
        }
        m_filled = std::size_t(Size);
    }
    // The lengths the system wrote back into the headers the last read filled.
    for (std::size_t i = 0; i < m_filled; ++i) {
        m_messages[i].msg_hdr.msg_namelen = sizeof m_sources[i];
        m_messages[i].msg_hdr.msg_controllen = sizeof m_controls[i].bytes;
    }
    m_filled = 0;
    // A refusal reported for an earlier send fails the read once; the datagrams are still there.
    // A wait a signal ends is over: the caller looks at what else there is to do first.
    const int flags = wait ? MSG_WAITFORONE : MSG_DONTWAIT;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int count = ::recvmmsg(fd, m_messages.data(), Size, flags, nullptr);
        if (count >= 0) {
            m_filled = std::size_t(count);
            return count;
        }
        if (errno == ECONNREFUSED)
            m_refusalSeen = true;
        else if (errno != EINTR || wait)
            return 0;
    }
    return 0;
}

QByteArrayView BatchRead::data(int i) const
{
    return { m_buffers.constData() + std::size_t(i) * BufferSize,
             qsizetype(m_messages[std::size_t(i)].msg_len) };
}

protocol::Destination BatchRead::source(int i) const
{
    const sockaddr_in &from = m_sources[std::size_t(i)];
    return { ntohl(from.sin_addr.s_addr), ntohs(from.sin_port),
             pktinfoAddress(m_messages[std::size_t(i)].msg_hdr) };
}

} // namespace net

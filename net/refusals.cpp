#include "refusals.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace net {

bool Refusals::enable(int fd)
{
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

void Refusals::take(int fd, std::vector<protocol::Destination> &refused)
{
    // The payload of the datagram refused is of no use here: only its head is read.
    char payload[64];
    alignas(cmsghdr) char control[512];
    // Bounded: the queue is emptied by the system's own limit on its size long before this.
    for (int i = 0; i < 4096; ++i) {
        sockaddr_in to {};
        iovec iov { payload, sizeof payload };
        msghdr msg {};
        msg.msg_name = &to;
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            if (error.ee_errno != ECONNREFUSED || to.sin_family != AF_INET)
                continue;
            const protocol::Destination at { ntohl(to.sin_addr.s_addr), ntohs(to.sin_port) };
            const bool known = std::any_of(refused.begin(), refused.end(), [&](const auto &d) {
                return d.address == at.address && d.port == at.port;
            });
            if (!known && refused.size() < MostKept)
                refused.push_back(at);
        }
    }
}

} // namespace net

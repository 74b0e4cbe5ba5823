// The limit of this machine: a relay with nothing but the socket calls. It takes the first 15
// join requests as its users and sends every datagram it receives to all of them.
//   rawrelay <port> simple   recvfrom, then 15 sendto
//   rawrelay <port> mmsg     recvmmsg in batches, then one sendmmsg per batch

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Users = 15;
constexpr int Batch = 64;

struct Relay
{
    int fd = -1;
    sockaddr_in users[Users] {};
    int count = 0;

    // A join takes the next user place and is announced as the server announces it; returns
    // whether the datagram was a join (and so is not relayed as it is).
    bool join(const char *data, ssize_t size, const sockaddr_in &from)
    {
        if (size < 8 || std::memcmp(data, "Connect_", 8) != 0)
            return false;
        if (count < Users)
            users[count++] = from;
        const std::string announcement = "Connected " + std::string(data + 8, std::size_t(size - 8))
            + " as User#" + std::to_string(count);
        for (int u = 0; u < count; ++u)
            ::sendto(fd, announcement.data(), announcement.size(), 0,
                     reinterpret_cast<const sockaddr *>(&users[u]), sizeof users[u]);
        return true;
    }
};

int openSocket(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int buffer = 32 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

[[noreturn]] void simple(Relay &relay)
{
    std::vector<char> buffer(65536);
    for (;;) {
        sockaddr_in from {};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(relay.fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            continue;
        if (relay.join(buffer.data(), n, from))
            continue;
        for (int u = 0; u < relay.count; ++u)
            ::sendto(relay.fd, buffer.data(), std::size_t(n), 0,
                     reinterpret_cast<const sockaddr *>(&relay.users[u]), sizeof relay.users[u]);
    }
}

[[noreturn]] void batched(Relay &relay)
{
    std::vector<char> storage(std::size_t(Batch) * 65536);
    mmsghdr in[Batch];
    iovec inVec[Batch];
    sockaddr_in from[Batch];
    std::vector<mmsghdr> out(std::size_t(Batch) * Users);
    for (;;) {
        for (int b = 0; b < Batch; ++b) {
            inVec[b] = { storage.data() + std::size_t(b) * 65536, 65536 };
            in[b] = {};
            in[b].msg_hdr.msg_iov = &inVec[b];
            in[b].msg_hdr.msg_iovlen = 1;
            in[b].msg_hdr.msg_name = &from[b];
            in[b].msg_hdr.msg_namelen = sizeof from[b];
        }
        const int got = ::recvmmsg(relay.fd, in, Batch, MSG_WAITFORONE, nullptr);
        if (got <= 0)
            continue;
        std::size_t n = 0;
        for (int b = 0; b < got; ++b) {
            inVec[b].iov_len = in[b].msg_len;
            if (relay.join(static_cast<const char *>(inVec[b].iov_base), in[b].msg_len, from[b]))
                continue;
            for (int u = 0; u < relay.count; ++u) {
                out[n] = {};
                out[n].msg_hdr.msg_iov = &inVec[b];
                out[n].msg_hdr.msg_iovlen = 1;
                out[n].msg_hdr.msg_name = &relay.users[u];
                out[n].msg_hdr.msg_namelen = sizeof relay.users[u];
                ++n;
            }
        }
        for (std::size_t sent = 0; sent < n;) {
            const int r = ::sendmmsg(relay.fd, out.data() + sent, unsigned(n - sent), 0);
            if (r <= 0)
                break;
            sent += std::size_t(r);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: rawrelay <port> simple|mmsg\n");
        return 2;
    }
    Relay relay;
    relay.fd = openSocket(std::atoi(argv[1]));
    if (std::strcmp(argv[2], "mmsg") == 0)
        batched(relay);
    simple(relay);
}

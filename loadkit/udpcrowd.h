#pragma once

// A crowd of plain UDP sockets on loopback that join a relay and count what it sends back:
// the load generator of the benchmarks and of the load tests. Plain C++ and POSIX, no Qt, so
// that it measures the relay and not a second toolkit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace loadkit {

using Clock = std::chrono::steady_clock;

// One bound, non-blocking UDP socket on 127.0.0.1.
class UdpSocket
{
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    int fd() const { return m_fd; }
    uint16_t port() const { return m_port; }
    bool sendTo(uint16_t port, const std::string &data) const;

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A chat line that carries who sent it, its number and when it was sent, padded to `size`
// bytes (at least 40): "<sender>: #<seq> @<ns> xxxx...".
std::string makeLine(int sender, uint64_t seq, Clock::time_point sentAt, std::size_t size);
struct LineStamp
{
    int sender = -1;
    uint64_t seq = 0;
    Clock::time_point sentAt;
};
bool readLine(const char *data, std::size_t size, LineStamp &stamp);

class Crowd
{
public:
    explicit Crowd(int members);
    ~Crowd();
    Crowd(const Crowd &) = delete;
    Crowd &operator=(const Crowd &) = delete;

    int size() const { return int(m_sockets.size()); }
    UdpSocket &member(int i) { return *m_sockets[std::size_t(i)]; }

    // Each member sends "Connect_" + name and waits for its own announcement.
    bool joinAll(uint16_t relayPort, const std::string &namePrefix,
                 std::chrono::milliseconds timeout);

    // Reads whatever has arrived at any member until `done` says so or the time is up; calls
    // `onDatagram(member, data, size, arrivedAt)` for each datagram. Returns whether `done`.
    using Handler = std::function<void(int, const char *, std::size_t, Clock::time_point)>;
    bool receiveUntil(const Handler &onDatagram, const std::function<bool()> &done,
                      std::chrono::milliseconds timeout);
    // Reads and drops everything until nothing has arrived for `quiet`.
    void drain(std::chrono::milliseconds quiet);

private:
    std::vector<std::unique_ptr<UdpSocket>> m_sockets;
    int m_epoll = -1;
};

} // namespace loadkit

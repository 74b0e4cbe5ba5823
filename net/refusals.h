#pragma once

#include "destination.h"

#include <vector>

namespace net {

// The system's port-unreachable answers to datagrams a UDP socket sent: on an unconnected
// socket they are kept only with IP_RECVERR on, in the socket's error queue, each naming the
// address and port the datagram went to.
class Refusals
{
public:
    // Asks the system to keep them for this socket; false when it will not.
    static bool enable(int fd);
    // Takes every answer waiting, adding each refused destination once to `refused` (up to a
    // bound: a flood of them names the same few). Reads nothing else.
    static void take(int fd, std::vector<protocol::Destination> &refused);
    static constexpr std::size_t MostKept = 64;
};

} // namespace net

#pragma once

#include "destination.h"
#include "serverlog.h"
#include "slottable.h"

#include <array>
#include <vector>

namespace protocol {
class DatagramPort;
}

namespace relayhall {

// Users whose program is gone: the system answers the datagrams sent to their address and port
// with port-unreachable. Every tick sends each user the roster, so a slot refused on three
// ticks in a row has nobody behind it (a program that restarts on its port in between is
// kept), and it is freed as its lost farewell would have freed it. A user who is only silent,
// or whose answers a firewall drops, is never freed here.
class GoneUsers
{
public:
    static constexpr int RefusedTicks = 3;

    // At each tick, before the roster, with the destinations refused since the last tick:
    // every used slot refused on RefusedTicks ticks in a row is cleared, logged as gone, and the
    // others told that it has left the chat.
    void tick(Clients &clients, protocol::DatagramPort &port, ServerLog &log,
              const std::vector<protocol::Destination> &refused);

private:
    struct Count
    {
        protocol::Destination to; // the slot's when counted: a slot filled anew starts again
        int ticks = 0;
    };
    std::array<Count, Clients::LastUserSlot + 1> m_counts {};
};

} // namespace relayhall

#pragma once

#include "endpointerror.h"

class QUdpSocket;

namespace net {

// False, with the error set, for a port no UDP socket can bind; 0 is one (the system picks).
bool checkPort(int port, protocol::EndpointError &error);

// Binds the socket to the port on every IPv4 address of the machine, alone (a second program on
// the same port is refused, not let in beside it), with large buffers, and with each arrival's
// local address asked for. Port 0 becomes the system's choice. False, with the error set, when
// the bind failed.
bool bindUdp(QUdpSocket &socket, int &port, protocol::EndpointError &error);

// What bindUdp gives a bound socket beside the bind: the large buffers and the arrivals' local
// addresses. A socket taken over from an earlier run is given them again.
void prepareBoundUdp(QUdpSocket &socket);

} // namespace net

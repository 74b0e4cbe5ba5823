#pragma once

#include "endpointerror.h"

class QUdpSocket;

namespace net {

// Takes over a UDP socket that an earlier run of the server bound and left to the service
// manager, instead of binding one: datagrams that came while no run read it wait in it. The
// descriptor must be an IPv4 datagram socket bound to a port; the socket owns it from then on.
// False, with the error set and the descriptor left alone, when it is anything else.
bool takeOverUdp(QUdpSocket &socket, int descriptor, int &port, protocol::EndpointError &error);

} // namespace net

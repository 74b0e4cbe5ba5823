#pragma once

#include "destination.h"

#include <QByteArray>

namespace protocol {

// Where a program's sends go: each send names its destination, so no step relies on what an
// earlier one left behind.
class DatagramPort
{
public:
    virtual ~DatagramPort() = default;
    // False when the datagram could not be handed to the system; the server's callers ignore it.
    virtual bool send(const Destination &to, const QByteArray &data) = 0;
};

} // namespace protocol

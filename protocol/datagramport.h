#pragma once

#include <QByteArray>
#include <QString>

namespace protocol {

// Where a program's sends go: set the destination, then send. Every send to a user is preceded
// by its own destination, so no step relies on what an earlier step left here.
class DatagramPort
{
public:
    virtual ~DatagramPort() = default;
    // Each returns false on failure; callers that must report one read the endpoint's error.
    virtual bool setRemoteHost(const QString &host) = 0;
    virtual bool setRemotePort(int port) = 0;
    // The local address the sends leave from, as a dotted text; empty for the system's choice.
    // A server that answers from the address a user reached is heard wherever the user sent.
    virtual bool setSendingAddress(const QString &address) = 0;
    virtual bool SendData(const QByteArray &data) = 0;
};

} // namespace protocol

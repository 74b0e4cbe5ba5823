#pragma once

#include <QByteArray>
#include <QString>

namespace wisplet {

// What the join needs of the client's endpoint: a destination, a local port to bind, one send,
// and the failure of the last step that failed.
class JoinPort
{
public:
    virtual ~JoinPort() = default;
    // Each returns false on failure, which lastError() then describes.
    virtual bool setRemoteHost(const QString &host) = 0;
    virtual bool setLocalPort(int port) = 0;
    virtual bool setRemotePort(int port) = 0;
    virtual bool Bind() = 0;
    virtual bool SendData(const QByteArray &data) = 0;
    struct Error
    {
        int number = 0;
        QString description;
    };
    virtual Error lastError() const = 0;
    // The destination's dotted address once the host is resolved; empty before.
    virtual QString destinationAddress() const = 0;
};

} // namespace wisplet

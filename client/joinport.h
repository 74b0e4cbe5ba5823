#pragma once

#include "datagramport.h"
#include "endpointerror.h"

namespace wisplet {

// What the join needs of the client's endpoint: a local port to bind, and sends to the server
// (each to the destination it names); the failure of the last step that failed.
class JoinPort : public protocol::DatagramPort
{
public:
    // Each returns false on failure, which lastError() then describes.
    virtual bool setLocalPort(int port) = 0;
    virtual bool Bind() = 0;
    virtual protocol::EndpointError lastError() const = 0;
};

} // namespace wisplet

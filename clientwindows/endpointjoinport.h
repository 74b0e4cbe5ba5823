#pragma once

#include "joinport.h"
#include "peerendpoint.h"

namespace wisplet {

// The client's endpoint as the join uses it.
class EndpointJoinPort final : public JoinPort
{
public:
    explicit EndpointJoinPort(net::PeerEndpoint &endpoint)
        : m_endpoint(endpoint)
    { }
    bool setLocalPort(int port) override { return m_endpoint.setLocalPort(port); }
    bool Bind() override { return m_endpoint.Bind(); }
    bool send(const protocol::Destination &to, const QByteArray &data) override
    {
        return m_endpoint.send(to, data);
    }
    protocol::EndpointError lastError() const override { return m_endpoint.lastError(); }

private:
    // Not owned: the endpoint must outlive this object, which frmConfig::join creates as a local.
    net::PeerEndpoint &m_endpoint;
};

} // namespace wisplet

#pragma once

#include "joinport.h"
#include "udpendpoint.h"

namespace wisplet {

// The client's endpoint as the join uses it.
class EndpointJoinPort final : public JoinPort
{
public:
    explicit EndpointJoinPort(net::UdpEndpoint &endpoint)
        : m_endpoint(endpoint)
    { }
    bool setRemoteHost(const QString &host) override { return m_endpoint.setRemoteHost(host); }
    bool setLocalPort(int port) override { return m_endpoint.setLocalPort(port); }
    bool setRemotePort(int port) override { return m_endpoint.setRemotePort(port); }
    bool Bind() override { return m_endpoint.Bind(); }
    bool SendData(const QByteArray &data) override { return m_endpoint.SendData(data); }
    Error lastError() const override
    {
        const net::EndpointError error = m_endpoint.lastError();
        return { error.number, error.description };
    }
    QString destinationAddress() const override { return m_endpoint.destinationAddress(); }

private:
    net::UdpEndpoint &m_endpoint;
};

} // namespace wisplet

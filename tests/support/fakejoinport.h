#pragma once

#include "joinport.h"

#include <QList>
#include <QStringList>

// A client endpoint for the join that records its steps; a step named in `failing` fails with
// that step's name as its error description. For suites that link the client's logic.
class FakeJoinPort final : public wisplet::JoinPort
{
public:
    QStringList failing;
    QStringList steps;
    int localPort = -1;
    QList<QByteArray> sent;
    QList<protocol::Destination> destinations;

    bool setLocalPort(int port) override
    {
        localPort = port;
        return step(QStringLiteral("local port"));
    }
    bool Bind() override { return step(QStringLiteral("bind")); }
    bool send(const protocol::Destination &to, const QByteArray &data) override
    {
        if (!step(QStringLiteral("send")))
            return false;
        destinations.append(to);
        sent.append(data);
        return true;
    }
    protocol::EndpointError lastError() const override { return m_error; }

private:
    bool step(const QString &name)
    {
        steps.append(name);
        if (!failing.contains(name))
            return true;
        m_error = { int(steps.size()), name };
        return false;
    }
    protocol::EndpointError m_error;
};

#pragma once

#include "joinport.h"

#include <QList>
#include <QStringList>

// A client endpoint for the join that records its steps; a step named in `failing` fails with
// that step's name as its error description. Its host is taken as resolved when it is dotted.
// For suites that link the client's logic.
class FakeJoinPort final : public wisplet::JoinPort
{
public:
    QStringList failing;
    QStringList steps;
    QString host;
    int localPort = -1;
    int remotePort = -1;
    QList<QByteArray> sent;

    bool setRemoteHost(const QString &h) override
    {
        host = h;
        return step(QStringLiteral("host"));
    }
    bool setLocalPort(int port) override
    {
        localPort = port;
        return step(QStringLiteral("local port"));
    }
    bool setRemotePort(int port) override
    {
        remotePort = port;
        return step(QStringLiteral("remote port"));
    }
    bool Bind() override { return step(QStringLiteral("bind")); }
    bool SendData(const QByteArray &data) override
    {
        if (!step(QStringLiteral("send")))
            return false;
        sent.append(data);
        return true;
    }
    Error lastError() const override { return m_error; }
    QString destinationAddress() const override
    {
        return failing.contains(QStringLiteral("host")) ? QString() : host;
    }

private:
    bool step(const QString &name)
    {
        steps.append(name);
        if (!failing.contains(name))
            return true;
        m_error = { int(steps.size()), name };
        return false;
    }
    Error m_error;
};

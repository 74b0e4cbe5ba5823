#pragma once

#include "datagramport.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Records every send with the destination it went to; hosts and ports are taken as given.
class FakePort final : public protocol::DatagramPort
{
public:
    struct Sent
    {
        QString host;
        int port = 0;
        QByteArray data;
        friend bool operator==(const Sent &, const Sent &) = default;
    };

    bool setRemoteHost(const QString &host) override;
    bool setRemotePort(int port) override;
    bool setSendingAddress(const QString &address) override;
    bool SendData(const QByteArray &data) override;

    QList<Sent> sent;
    // The datagrams sent to one destination, in order.
    QList<QByteArray> sentTo(const QString &host, int port) const;

private:
    QString m_host;
    int m_port = 0;
};

char *toString(const FakePort::Sent &sent);

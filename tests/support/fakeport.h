#pragma once

#include "datagramport.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Records every send with the destination it went to, the address as dotted text.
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

    bool send(const protocol::Destination &to, const QByteArray &data) override;

    QList<Sent> sent;
    // The datagrams sent to one destination, in order.
    QList<QByteArray> sentTo(const QString &host, int port) const;
};

char *toString(const FakePort::Sent &sent);

// A destination written as the tests think of it: "10.0.0.1", 9001, and the server's address.
protocol::Destination at(const QString &host, int port, const QString &from = QString());

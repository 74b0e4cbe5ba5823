#pragma once

#include "batchread.h"
#include "batchsend.h"
#include "datagramport.h"
#include "endpointerror.h"

#include <QObject>
#include <QUdpSocket>

namespace net {

// The client's endpoint: IPv4, one peer at a time, in the event loop. Every send names its
// destination and goes out at once. Arrivals are read in batches and raised one datagram at a
// time; during DataArrival, GetData and source() describe that datagram. The system's reports
// that the peer's port is unreachable are raised as Close.
class PeerEndpoint final : public QObject, public protocol::DatagramPort
{
    Q_OBJECT
public:
    explicit PeerEndpoint(int localPort, QObject *parent = nullptr);

    int LocalPort() const { return m_localPort; }
    bool setLocalPort(int port);
    bool Bind();
    bool isBound() const { return m_socket.state() == QAbstractSocket::BoundState; }
    protocol::EndpointError lastError() const { return m_error; }
    // The address this machine is known by on its network, for display (localaddress.h).
    static QString LocalIP();

    // False, with lastError() telling why, when the system refused the datagram.
    bool send(const protocol::Destination &to, const QByteArray &data) override;

    const QByteArray &GetData() const { return m_data; }
    // The datagram being handled: its sender's address and port, and the local address it
    // reached.
    const protocol::Destination &source() const { return m_source; }

signals:
    void DataArrival(qint64 bytes);
    // The system reported that a datagram sent from here was refused: nobody listens at that
    // port of the destination (an ICMP port-unreachable).
    void Close();

private:
    void readPending();
    void deliver(QByteArrayView bytes, const protocol::Destination &source);
    bool drainErrors();

    QUdpSocket m_socket;
    int m_localPort;
    protocol::EndpointError m_error;
    BatchRead m_reads;
    SendMessages m_message;
    QByteArray m_data;
    protocol::Destination m_source;
    QByteArray m_errorBuffer;
    // The batch read last, and the first of it not yet delivered: a turn that runs out of time
    // leaves the rest for the next.
    int m_batchRead = 0;
    int m_batchNext = 0;
    bool m_reading = false;
};

} // namespace net

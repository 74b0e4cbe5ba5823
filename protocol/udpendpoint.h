#pragma once

#include "datagramport.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <vector>

namespace protocol {

struct EndpointError
{
    int number = 0;
    QString description;
};

// The program's one UDP endpoint, IPv4 throughout: addresses are dotted IPv4 text, host names
// resolve to an IPv4 address. Arrivals are raised one datagram at a time; during DataArrival,
// GetData, RemoteHostIP and RemotePort describe that datagram.
class UdpEndpoint final : public QObject, public DatagramPort
{
    Q_OBJECT
public:
    // Whether the system's reports that a destination port is unreachable are asked for and
    // raised as Close. Only for an endpoint that sends to one destination: a report is also
    // returned as the failure of the next send, whichever destination that has.
    enum class Unreachable { Ignore, Report };

    UdpEndpoint(int localPort, Unreachable unreachable, QObject *parent = nullptr);

    int LocalPort() const { return m_localPort; }
    bool setLocalPort(int port);
    QString RemoteHost() const { return m_remoteHost; }
    bool setRemoteHost(const QString &host) override;
    int RemotePort() const { return m_remotePort; }
    bool setRemotePort(int port) override;
    // The dotted address of the current destination once resolved (empty before).
    const QString &RemoteAddress() const { return m_remoteAddressText; }
    // The source of the datagram being handled.
    QString RemoteHostIP() const { return m_sourceIp; }
    int RemoteSourcePort() const { return m_sourcePort; }
    // The machine's first non-loopback IPv4 address that is up; loopback when there is none.
    static QString LocalIP();

    bool Bind();
    bool isBound() const;
    // Whether the sends that arrival handlers make are gathered and handed to the system
    // together once the arrivals waiting have been read, in the order they were made: many
    // sends for one system call. For a relay, whose sends are not checked.
    void setGatherSends(bool gather) { m_gatherSends = gather; }
    bool SendData(const QByteArray &data) override;
    // Handles the datagrams that have arrived, now, if any: for work that must not hold up
    // the traffic.
    void takeArrivals();
    const QByteArray &GetData() const { return m_data; }

    EndpointError lastError() const { return m_error; }

signals:
    void DataArrival(qint64 bytes);
    // The system reported that a datagram sent from here was refused: nobody listens at that
    // port of the destination (an ICMP port-unreachable).
    void Close();

private:
    void setRemoteAddress(const QHostAddress &address, const QString &text);
    void readPending();
    void flushSends();
    bool drainErrors();
    bool fail(int number, const QString &description);
    void raiseReceiveBuffer();

    QUdpSocket m_socket;
    Unreachable m_unreachable;
    int m_localPort;
    QString m_remoteHost;
    std::optional<QHostAddress> m_remoteAddress;
    QString m_remoteAddressText;
    int m_remotePort = 0;
    struct Resolved
    {
        QHostAddress address;
        QString text;
    };
    QHash<QString, Resolved> m_parsedHosts; // dotted texts seen as destinations
    QByteArray m_buffer;
    QByteArray m_data;
    QString m_sourceIp;
    quint32 m_sourceIpValue = 0;
    int m_sourcePort = 0;
    EndpointError m_error;

    struct Gathered
    {
        quint32 ip;
        quint16 port;
        QByteArray data;
    };
    bool m_gatherSends = false;
    bool m_inArrivals = false;
    std::vector<Gathered> m_gathered;
    // The system call's arrays, kept between bursts so that a burst allocates nothing.
    struct Batch
    {
        std::vector<mmsghdr> messages;
        std::vector<iovec> payloads;
        std::vector<sockaddr_in> destinations;
    } m_batch;
};

} // namespace protocol

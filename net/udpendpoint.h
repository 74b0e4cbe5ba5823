#pragma once

#include "batchsend.h"
#include "datagramport.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <vector>

namespace net {

struct EndpointError
{
    int number = 0;
    QString description;
};

// The program's one UDP endpoint, IPv4 throughout: addresses are dotted IPv4 text, host names
// resolve to an IPv4 address. Arrivals are raised one datagram at a time; during DataArrival,
// GetData, sourceAddress, sourcePort and arrivalAddress describe that datagram.
class UdpEndpoint final : public QObject, public protocol::DatagramPort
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
    const QString &destinationAddress() const { return m_remoteAddressText; }
    // The local address the next sends leave from; empty lets the system choose by its routes.
    bool setSendingAddress(const QString &address) override;
    // The source of the datagram being handled.
    QString sourceAddress() const { return m_sourceIp; }
    int sourcePort() const { return m_sourcePort; }
    // The local address at which the datagram being handled arrived: one machine may have many,
    // and a peer hears only the address it sent to.
    const QString &arrivalAddress() const { return m_arrivalIp; }
    // The address this machine is known by on its network, for display (localaddress.h).
    static QString LocalIP();

    bool Bind();
    bool isBound() const;
    // Whether the sends that arrival handlers make are gathered and handed to the system
    // together once the arrivals waiting have been read, in the order they were made: many
    // sends for one system call. For a relay, whose sends are not checked.
    void setGatherSends(bool gather) { m_gatherSends = gather; }
    bool SendData(const QByteArray &data) override;

    // Gathers the sends made while it lives into one burst, handed to the system when it ends.
    class Burst
    {
    public:
        explicit Burst(UdpEndpoint &endpoint)
            : m_endpoint(endpoint)
        {
            ++m_endpoint.m_burstDepth;
        }
        ~Burst()
        {
            if (--m_endpoint.m_burstDepth == 0)
                m_endpoint.flushSends();
        }
        Burst(const Burst &) = delete;
        Burst &operator=(const Burst &) = delete;

    private:
        UdpEndpoint &m_endpoint;
    };

    // Every datagram handed to the endpoint since it was made: sent, refused by the system, or
    // dropped when a full buffer did not drain within a burst's wait limit.
    struct SendCounts
    {
        quint64 sent = 0;
        quint64 failed = 0;
        quint64 dropped = 0;
    };
    SendCounts sendCounts() const { return m_sendCounts; }

    const QByteArray &GetData() const { return m_data; }

    // For an owner that waits on the socket itself rather than in the event loop: the socket
    // (-1 before the bind), and the reading and handling of whatever waits on it now.
    int descriptor() const { return isBound() ? int(m_socket.socketDescriptor()) : -1; }
    void takeArrivals();

    EndpointError lastError() const { return m_error; }

signals:
    void DataArrival(qint64 bytes);
    // The system reported that a datagram sent from here was refused: nobody listens at that
    // port of the destination (an ICMP port-unreachable).
    void Close();

private:
    void setRemoteAddress(const QHostAddress &address, const QString &text);
    void readPending();
    enum class Rearm { Toolkit, None };
    void readWaiting(Rearm rearm);
    void deliver(qint64 size, quint32 source, quint16 sourcePort, quint32 arrival);
    void flushSends();
    void flushUnbound();
    bool drainErrors();
    bool fail(int number, const QString &description);
    bool checkPort(int port, int lowest);
    void raiseBuffers();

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
    QString m_arrivalIp;
    quint32 m_arrivalIpValue = 0;
    QString m_sendingText;
    quint32 m_sendingAddress = 0; // 0: the system's choice
    EndpointError m_error;

    struct Gathered
    {
        quint32 ip;
        quint16 port;
        quint32 from;
        QByteArray data;
    };
    bool m_gatherSends = false;
    bool m_inArrivals = false;
    int m_burstDepth = 0;
    std::vector<Gathered> m_gathered;
    SendCounts m_sendCounts;
    int m_lastSendError = 0;
    // The system call's arrays, kept between bursts so that a burst allocates nothing.
    struct Control
    {
        alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
    };
    struct Batch
    {
        std::vector<mmsghdr> messages;
        std::vector<iovec> payloads;
        std::vector<sockaddr_in> destinations;
        std::vector<Control> controls;
    } m_batch;
};

} // namespace net

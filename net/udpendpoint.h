#pragma once

#include "batchsend.h"
#include "datagramport.h"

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

// The program's one UDP endpoint, IPv4 throughout; every send names its destination. Arrivals
// are read in batches and raised one datagram at a time; during DataArrival, GetData and
// source() describe that datagram.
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
    // The datagram being handled: its sender's address and port, and as the address an answer
    // leaves from, the local address at which it arrived (one machine may have many, and a peer
    // hears only the address it sent to).
    const protocol::Destination &source() const { return m_source; }
    // The address this machine is known by on its network, for display (localaddress.h).
    static QString LocalIP();

    bool Bind();
    bool isBound() const;
    // Whether the sends that arrival handlers make are gathered and handed to the system
    // together once the arrivals waiting have been read, in the order they were made: many
    // sends for one system call. For a relay, whose sends are not checked.
    void setGatherSends(bool gather) { m_gatherSends = gather; }
    // False, with lastError() telling why, when the system refused the datagram.
    bool send(const protocol::Destination &to, const QByteArray &data) override;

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
    // (-1 before the bind), and the reading and handling of one batch of what waits on it now
    // (at most ReadBatch datagrams); true when the batch was full, so more may be waiting.
    static constexpr int ReadBatch = 64;
    int descriptor() const { return isBound() ? int(m_socket.socketDescriptor()) : -1; }
    bool takeArrivals();

    EndpointError lastError() const { return m_error; }

signals:
    void DataArrival(qint64 bytes);
    // The system reported that a datagram sent from here was refused: nobody listens at that
    // port of the destination (an ICMP port-unreachable).
    void Close();

private:
    void readPending();
    enum class Rearm { Toolkit, None };
    int readWaiting(Rearm rearm, int limit);
    int readBatch();
    void deliver(const char *bytes, qint64 size, const protocol::Destination &source);
    void flushSends();
    void flushUnbound();
    bool drainErrors();
    bool fail(int number, const QString &description);
    bool checkPort(int port);
    void raiseBuffers();

    QUdpSocket m_socket;
    Unreachable m_unreachable;
    int m_localPort;
    QByteArray m_buffer;
    QByteArray m_data;
    protocol::Destination m_source;
    EndpointError m_error;

    struct Gathered
    {
        protocol::Destination to;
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
    // The batch read's arrays and buffers, made at the first batch read.
    struct Reads
    {
        QByteArray buffers;
        std::vector<mmsghdr> messages;
        std::vector<iovec> payloads;
        std::vector<sockaddr_in> sources;
        std::vector<Control> controls;
    } m_reads;
};

} // namespace net

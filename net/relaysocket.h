#pragma once

#include "batchread.h"
#include "batchsend.h"
#include "datagramport.h"
#include "endpointerror.h"
#include "sourceaddresses.h"

#include <QUdpSocket>

#include <chrono>
#include <vector>

namespace net {

// What a relay socket hands each datagram it reads to.
class DatagramHandler
{
public:
    virtual ~DatagramHandler() = default;
    // The datagram and where it came from (with the local address it reached: one machine may
    // have many, and a peer hears only the address it sent to). The bytes are the socket's
    // until the sends made while handling them have gone out: data passes to sends of this
    // socket, not into anything kept.
    virtual void arrived(const QByteArray &data, const protocol::Destination &source) = 0;
};

// The server's socket: IPv4, read a batch at a time by its owner, who waits in takeArrivals or
// calls it when the socket is readable; its sends gathered and handed to the system together,
// many datagrams a system call. Not a QObject and never in an event loop: the relay's thread
// has none.
class RelaySocket final : public protocol::DatagramPort
{
public:
    explicit RelaySocket(int localPort);

    int LocalPort() const { return m_localPort; }
    bool Bind();
    // Listens on a socket an earlier run bound, instead of binding (see takeOverUdp); the port
    // becomes the socket's.
    bool takeOver(int descriptor);
    bool isBound() const { return m_fd >= 0; }
    protocol::EndpointError lastError() const { return m_error; }
    // The socket to wait on: -1 before the bind.
    int descriptor() const { return m_fd; }

    // Reads one batch of what waits (at most BatchRead::Size datagrams), hands each to the
    // handler, then sends what the handler sent. True when the batch was full, so more may wait.
    // With wait, it waits for the first datagram, up to the wait limit (or a signal).
    bool takeArrivals(DatagramHandler &handler, bool wait = false);
    // How long a waiting takeArrivals waits at most; 0: for ever. False when the system refused.
    bool setWaitLimit(std::chrono::microseconds limit);
    // Datagrams from this address and port are read and dropped unseen: the owner's own, sent
    // to end a wait.
    void ignoreSource(quint32 address, quint16 port)
    {
        m_ignoredAddress = address;
        m_ignoredPort = port;
    }
    // How many of those it has dropped.
    quint64 ignoredCount() const { return m_ignoredCount; }

    // Within a batch or a burst the datagram is gathered and always reported sent; alone it goes
    // out at once, and false, with lastError() telling why, means the system refused it.
    bool send(const protocol::Destination &to, const QByteArray &data) override;

    // Gathers the sends made while it lives into one burst, handed to the system when it ends.
    class Burst
    {
    public:
        explicit Burst(RelaySocket &socket)
            : m_socket(socket)
        {
            ++m_socket.m_burstDepth;
        }
        ~Burst()
        {
            if (--m_socket.m_burstDepth == 0)
                m_socket.flushSends();
        }
        Burst(const Burst &) = delete;
        Burst &operator=(const Burst &) = delete;

    private:
        RelaySocket &m_socket;
    };

    SendCounts sendCounts() const { return m_sendCounts; }

    // The destinations whose port the system reported unreachable since the last call (each
    // once): the datagrams sent there were refused, and nobody listens there any more.
    std::vector<protocol::Destination> takeRefusals();
    // Whether any such answer has come since the last takeRefusals().
    bool refusalsWaiting();

private:
    void useDescriptor();
    void flushSends();

    QUdpSocket m_socket;
    int m_fd = -1;
    int m_localPort;
    protocol::EndpointError m_error;
    BatchRead m_reads;
    QByteArray m_datagram; // the one being handled, over the read buffer
    quint32 m_ignoredAddress = 0;
    quint16 m_ignoredPort = 0;
    quint64 m_ignoredCount = 0;

    struct Gathered
    {
        protocol::Destination to;
        quint32 payload; // in m_payloads
    };
    int m_burstDepth = 0;
    std::vector<Gathered> m_gathered;
    // What the gathered sends carry, each kept once: a relay sends one text to every user.
    std::vector<QByteArray> m_payloads;
    SendMessages m_messages;
    SourceAddresses m_sources;
    SendCounts m_sendCounts;
    int m_lastSendError = 0;
    std::vector<protocol::Destination> m_refused;
};

} // namespace net

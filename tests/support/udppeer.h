#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QUdpSocket>

// A plain UDP socket on loopback standing in for a client or a server in a test.
class UdpPeer
{
public:
    // Binds 127.0.0.1 on the given port, or on a free one for 0.
    explicit UdpPeer(quint16 port = 0);

    quint16 port() const { return m_socket.localPort(); }
    // Stops listening, so that sends to this port are refused; rebind() listens again.
    void close() { m_socket.close(); }
    bool rebind(quint16 port) { return m_socket.bind(QHostAddress::LocalHost, port); }
    // Sends to that port of 127.0.0.1, or of another loopback address of this machine.
    void send(const QByteArray &data, quint16 toPort,
              const QHostAddress &to = QHostAddress(QHostAddress::LocalHost));

    // Waits, bounded, until `count` datagrams have arrived in all; false on timeout.
    bool waitFor(qsizetype count, int timeoutMs = 5000);
    // Takes in what has arrived by now, without waiting: for a sender that has ended, or once a
    // later datagram of the same burst has come.
    void takeArrived() { read(); }
    // What arrived before a sentinel that begins with `prefix`, once the sentinel is here (sent
    // behind the thing under test, it shows that nothing else is on its way); empty and a
    // failed test when it does not come in time. The sentinel and everything before it are
    // taken out of `received`.
    QList<QByteArray> textsBefore(const QByteArray &prefix, int timeoutMs = 5000);

    struct Datagram
    {
        QByteArray data;
        quint16 fromPort = 0;
        QString fromAddress;
    };
    QList<Datagram> received;
    QList<QByteArray> texts() const;
    void clear() { received.clear(); }

    // A free UDP port at the time of the call.
    static quint16 freePort();
    // A free UDP port that fits the client's four-character port field (1024 to 9999).
    static quint16 freeShortPort();

private:
    void read();
    // Lets the event loop run until more arrives or the deadline passes.
    void waitForMore(const QDeadlineTimer &deadline);
    QUdpSocket m_socket;
};

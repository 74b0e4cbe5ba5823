/*
 * Moves datagrams from a loopback socket into `received`, through the readyRead handler and
 * through explicit reads. The waiting methods alternate between draining the socket and running
 * the event loop until a deadline. Tests therefore work on the list and not on the socket.
 */
#include "udppeer.h"

#include <QNetworkProxy>

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>

UdpPeer::UdpPeer(quint16 port)
{
    m_socket.setProxy(QNetworkProxy::NoProxy);
    const bool bound = m_socket.bind(QHostAddress::LocalHost, port);
    Q_ASSERT(bound);
    // Room for a burst that arrives while the test is not running the event loop.
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024 * 1024);
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { read(); });
}

void UdpPeer::send(const QByteArray &data, quint16 toPort, const QHostAddress &to)
{
    m_socket.writeDatagram(data, to, toPort);
}

void UdpPeer::read()
{
    // Drains the socket completely, since Qt does not announce further datagrams while one is left
    // unread.
    while (m_socket.hasPendingDatagrams()) {
        // 70000 is more than a UDP datagram can carry, so none is cut short.
        const QNetworkDatagram d = m_socket.receiveDatagram(70000);
        received.append({ d.data(), quint16(d.senderPort()), d.senderAddress().toString() });
    }
}

void UdpPeer::waitForMore(const QDeadlineTimer &deadline)
{
    QSignalSpy arrival(&m_socket, &QUdpSocket::readyRead);
    arrival.wait(int(std::max<qint64>(1, deadline.remainingTime())));
}

bool UdpPeer::waitFor(qsizetype count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Reads once more after the last wait, so an arrival right at the deadline still counts. The
    // count covers all of `received`, including what was there before the call.
    for (read(); received.size() < count && !deadline.hasExpired(); read())
        waitForMore(deadline);
    return received.size() >= count;
}

QList<QByteArray> UdpPeer::textsBefore(const QByteArray &prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        read();
        for (qsizetype i = 0; i < received.size(); ++i) {
            if (received[i].data.startsWith(prefix)) {
                QList<QByteArray> before;
                for (qsizetype j = 0; j < i; ++j)
                    before.append(received[j].data);
                // With a, b, END, c received and the prefix END, this returns a and b and leaves c
                // for the next call.
                received.remove(0, i + 1);
                return before;
            }
        }
        if (deadline.hasExpired()) {
            QTest::qFail(("no sentinel " + prefix).constData(), __FILE__, __LINE__);
            // The placeholder keeps a comparison with an empty list from passing after a timeout.
            return { "(no sentinel)" };
        }
        waitForMore(deadline);
    }
}

QList<QByteArray> UdpPeer::texts() const
{
    QList<QByteArray> out;
    for (const Datagram &d : received)
        out.append(d.data);
    return out;
}

quint16 UdpPeer::freePort()
{
    QUdpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    probe.bind(QHostAddress::LocalHost, 0);
    // The probe closes on return, which releases the port for the caller.
    return probe.localPort();
}

quint16 UdpPeer::freeShortPort()
{
    // Start somewhere different in each process, so that suites run side by side rarely meet.
    const int start = 2000 + int(QCoreApplication::applicationPid() % 7000);
    for (int i = 0; i < 7000; ++i) {
        // Wraps within 2000 to 9998. For process id 12345 the start is 7345; step 2653 tries 9998
        // and step 2654 goes on at 2000.
        const quint16 port = quint16(2000 + (start - 2000 + i) % 7999);
        QUdpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        // Bound to every IPv4 address without sharing, so a port in use on just one of them is
        // passed over.
        if (probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress))
            return port;
    }
    // Port 0 tells the caller that no attempt succeeded.
    return 0;
}

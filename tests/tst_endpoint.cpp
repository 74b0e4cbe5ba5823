#include "batchsend.h"
#include "localaddress.h"
#include "relaysocket.h"
#include "sourceaddresses.h"
#include "udppeer.h"

#include <QHostAddress>
#include <QTest>

#include <cerrno>

namespace {

constexpr int Forever = -1000; // marks a script that answers its last entry for ever

// A socket whose answers a test scripts: each send call takes the next entry, a count (how many
// datagrams it accepts) or a negated errno; when the script has run out every send is taken
// whole. Waiting advances a clock of its own by up to 10 ms a time: the buffer drains by then.
class ScriptedCalls final : public net::BatchSendCalls
{
public:
    explicit ScriptedCalls(QList<int> script)
        : m_script(std::move(script))
    { }

    int send(std::size_t first, std::size_t count) override
    {
        int answer = int(count);
        if (!m_script.isEmpty()) {
            if (m_script.size() == 2 && m_script.last() == Forever)
                answer = m_script.first();
            else
                answer = m_script.takeFirst();
        }
        if (answer > 0) {
            answer = std::min(answer, int(count));
            for (int i = 0; i < answer; ++i)
                delivered.append(int(first) + i);
        }
        return answer;
    }
    void waitWritable(int ms) override { advance(ms); }
    void pause(int ms) override { advance(ms); }
    std::int64_t nowMs() override { return m_now; }

    QList<int> delivered;
    std::int64_t waited = 0;

private:
    void advance(int ms)
    {
        const int step = std::min(ms, 10);
        m_now += step;
        waited += step;
    }

    QList<int> m_script;
    std::int64_t m_now = 1000;
};

QList<int> range(int from, int to)
{
    QList<int> out;
    for (int i = from; i < to; ++i)
        out.append(i);
    return out;
}

} // namespace

// The endpoint's decisions below the socket: the loop that hands a burst of sends to the
// system, and the address the programs show as the machine's.
class tst_Endpoint : public QObject
{
    Q_OBJECT
private slots:
    // Nothing is lost while a full buffer drains within the burst's wait, order is kept, and a
    // stuck buffer cannot hold the burst up.
    void burst_data();
    void burst();
    void shownAddress_data();
    void shownAddress();
    void burstOverARealSocket();
    void sendsNameTheirAddressOnlyWhereTheSystemWouldNot();
};

void tst_Endpoint::burst_data()
{
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("delivered");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("dropped");

    QTest::newRow("all at once") << QList<int> {} << 15 << range(0, 15) << 0 << 0;
    QTest::newRow("full buffer drains in time")
        << QList<int> { 4, -EAGAIN, -EAGAIN, 6, -EWOULDBLOCK, 5 } << 15 << range(0, 15) << 0 << 0;
    QTest::newRow("device queue full")
        << QList<int> { -ENOBUFS, -ENOBUFS, 3, -ENOBUFS } << 15 << range(0, 15) << 0 << 0;
    QTest::newRow("partial counts") << QList<int> { 1, 2, 3 } << 15 << range(0, 15) << 0 << 0;
    QTest::newRow("interrupted") << QList<int> { -EINTR, 7, -EINTR } << 15 << range(0, 15) << 0
                                 << 0;
    QTest::newRow("permanent error skips one")
        << QList<int> { 3, -EMSGSIZE } << 15 << (range(0, 3) + range(4, 15)) << 1 << 0;
    QTest::newRow("earlier refusal retried once")
        << QList<int> { 2, -ECONNREFUSED } << 5 << range(0, 5) << 0 << 0;
    QTest::newRow("refusals in a row retried")
        << QList<int> { -ECONNREFUSED, -ECONNREFUSED, 2, -ECONNREFUSED } << 5 << range(0, 5) << 0
        << 0;
    QTest::newRow("refusals past the bound skip one")
        << QList<int>(net::MostRefusalRetries + 1, -ECONNREFUSED) << 5 << range(1, 5) << 1 << 0;
    QTest::newRow("stuck buffer: the rest dropped at the bound")
        << QList<int> { 5, -EAGAIN, Forever } << 15 << range(0, 5) << 0 << 10;
    QTest::newRow("stuck from the start")
        << QList<int> { -EAGAIN, Forever } << 15 << QList<int> {} << 0 << 15;
    QTest::newRow("stuck device queue")
        << QList<int> { -ENOBUFS, Forever } << 4 << QList<int> {} << 0 << 4;
}

void tst_Endpoint::burst()
{
    QFETCH(QList<int>, script);
    QFETCH(int, count);
    QFETCH(QList<int>, delivered);
    QFETCH(int, failed);
    QFETCH(int, dropped);

    ScriptedCalls calls(script);
    const net::BatchSendResult result = net::sendBatch(calls, std::size_t(count));
    QCOMPARE(calls.delivered, delivered);
    QCOMPARE(int(result.sent), delivered.size());
    QCOMPARE(int(result.failed), failed);
    QCOMPARE(int(result.dropped), dropped);
    QVERIFY2(calls.waited <= net::BurstWaitLimitMs, QByteArray::number(calls.waited));
}

namespace {

quint32 ip(const char *dotted)
{
    return QHostAddress(QString::fromLatin1(dotted)).toIPv4Address();
}

net::InterfaceAddresses up(QList<quint32> addresses, bool loopback = false)
{
    return { true, loopback, std::move(addresses) };
}

} // namespace

void tst_Endpoint::shownAddress_data()
{
    using Interfaces = QList<net::InterfaceAddresses>;
    QTest::addColumn<quint32>("route");
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QString>("shown");

    const auto lo = up({ ip("127.0.0.1") }, true);
    const auto bridge = up({ ip("172.17.0.1") });
    const auto lan = up({ ip("192.168.1.20") });
    QTest::newRow("route beats a bridge listed first")
        << ip("192.168.1.20") << Interfaces { lo, bridge, lan } << "192.168.1.20";
    QTest::newRow("route through a second card")
        << ip("10.0.0.7") << Interfaces { lo, lan, up({ ip("10.0.0.7") }) } << "10.0.0.7";
    QTest::newRow("no route: first interface up")
        << 0u << Interfaces { lo, bridge, lan } << "172.17.0.1";
    QTest::newRow("no route: interfaces down are passed over")
        << 0u << Interfaces { lo, { false, false, { ip("10.1.1.1") } }, lan } << "192.168.1.20";
    QTest::newRow("loopback only") << 0u << Interfaces { lo } << "127.0.0.1";
    QTest::newRow("a loopback route is no answer")
        << ip("127.0.0.1") << Interfaces { lo, lan } << "192.168.1.20";
    QTest::newRow("nothing at all") << 0u << Interfaces {} << "127.0.0.1";
}

void tst_Endpoint::shownAddress()
{
    QFETCH(quint32, route);
    QFETCH(QList<net::InterfaceAddresses>, interfaces);
    QFETCH(QString, shown);
    QCOMPARE(net::chooseLocalAddress(route, interfaces), shown);
}

// A burst goes out when it ends, in order; a datagram the system refuses (too large for UDP)
// is counted and skipped alone.
void tst_Endpoint::burstOverARealSocket()
{
    UdpPeer peer;
    net::RelaySocket endpoint(0);
    QVERIFY(endpoint.Bind());
    const protocol::Destination to { 0x7f000001, peer.port() };
    {
        const net::RelaySocket::Burst burst(endpoint);
        endpoint.send(to, "one");
        endpoint.send(to, QByteArray(70000, 'x'));
        endpoint.send(to, "two");
        QCOMPARE(endpoint.sendCounts().sent, 0u);
    }
    QVERIFY(peer.waitFor(2));
    QCOMPARE(peer.texts(), (QList<QByteArray> { "one", "two" }));
    QCOMPARE(endpoint.sendCounts().sent, 2u);
    QCOMPARE(endpoint.sendCounts().failed, 1u);
    QCOMPARE(endpoint.sendCounts().dropped, 0u);

    QVERIFY(!endpoint.send(to, QByteArray(70000, 'x'))); // alone, the failure is reported
    QVERIFY(endpoint.send(to, "three"));
    QVERIFY(peer.waitFor(3));
}

// The system's choice is asked once per peer, and again once it may have changed.
void tst_Endpoint::sendsNameTheirAddressOnlyWhereTheSystemWouldNot()
{
    constexpr quint32 Lan = 0xc0a80105, Bridge = 0xac110001; // 192.168.1.5, 172.17.0.1
    constexpr quint32 Peer = 0xc0a80120, Container = 0xac110002, Nowhere = 0x0a000001;
    QList<quint32> asked;
    net::SourceAddresses sources([&](quint32 to) {
        asked.append(to);
        return to == Container ? Bridge : to == Nowhere ? 0u : Lan;
    });
    QVERIFY(!sources.mustName(Peer, Lan, 0)); // what the system picks anyway
    QVERIFY(sources.mustName(Peer, Bridge, 1)); // reached at another of our addresses
    QVERIFY(!sources.mustName(Container, Bridge, 2));
    QVERIFY(sources.mustName(Nowhere, Lan, 3)); // no route: say it
    QVERIFY(!sources.mustName(Peer, 0, 4)); // no address to keep
    QCOMPARE(asked, (QList<quint32> { Peer, Container, Nowhere }));
    QVERIFY(!sources.mustName(Peer, Lan, net::SourceAddresses::KeepMs));
    QCOMPARE(asked.size(), 4);
    // Strangers from many addresses: the kept choices stay within bounds.
    for (quint32 i = 0; i < 1000; ++i)
        QVERIFY(!sources.mustName(0x0b000000 + i, Lan, net::SourceAddresses::KeepMs + 1));
    QVERIFY(!sources.mustName(Peer, Lan, net::SourceAddresses::KeepMs + 2));
    QCOMPARE(asked.size(), 4 + 1000 + 1);
}

QTEST_GUILESS_MAIN(tst_Endpoint)
#include "tst_endpoint.moc"

#include "serverfixture.h"
#include "udppeer.h"

#include <QPushButton>
#include <QTest>

// The real server window, listening on loopback, with fifteen real UDP clients.
class tst_RelayLoopback : public QObject
{
    Q_OBJECT
private slots:
    void fifteenChatAndTheSixteenthIsRefused();
    void badInputThroughRealSockets_data();
    void badInputThroughRealSockets();
};

void tst_RelayLoopback::fifteenChatAndTheSixteenthIsRefused()
{
    ServerFixture server;
    const quint16 port = server.port;

    std::vector<std::unique_ptr<UdpPeer>> users;
    for (int n = 1; n <= 15; ++n) {
        users.push_back(std::make_unique<UdpPeer>());
        users.back()->send("Connect_user" + QByteArray::number(n), port);
        QVERIFY(users.back()->waitFor(1));
        QCOMPARE(users.back()->texts().last(),
                 "Connected user" + QByteArray::number(n) + " as User#" + QByteArray::number(n));
    }
    for (auto &user : users) {
        user->takeArrived();
        user->clear();
    }

    const QByteArray line("user7: hello, all of you\r\n");
    users[6]->send(line, port);
    for (auto &user : users) {
        QVERIFY(user->waitFor(1));
        QCOMPARE(user->texts(), QList<QByteArray> { line });
        QCOMPARE(user->received.first().fromPort, port);
        user->clear();
    }
    QVERIFY(server.log().text().endsWith(QStringLiteral("\r\nuser7: hello, all of you\r\n")));

    // The refusal comes from the address the sender used, or its client would not hear it.
    UdpPeer late;
    const QString logBefore = server.log().text();
    late.send("Connect_late", port, QHostAddress(QStringLiteral("127.0.0.3")));
    QVERIFY(late.waitFor(2));
    QCOMPARE(late.texts(),
             (QList<QByteArray> { "Could not allow you to connect.  Too many users.", "Close_" }));
    for (const UdpPeer::Datagram &d : late.received)
        QCOMPARE(d.fromAddress, QStringLiteral("127.0.0.3"));
    QCOMPARE(server.log().text(), logBefore);
    server.tick(); // a roster behind the refusal: nothing came before it
    QCOMPARE(users[0]->textsBefore("User_"), QList<QByteArray>());
}

void tst_RelayLoopback::badInputThroughRealSockets_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every.append(char(b));
    QTest::newRow("empty") << QByteArray();
    // The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
    QTest::newRow("largest") << QByteArray(65507, 'z');
    // The explicit length keeps all four bytes; without it the array would end at the first NUL
    // and repeat the empty row.
    QTest::newRow("NUL bytes") << QByteArray("\0\0a\0", 4);
    QTest::newRow("every byte value") << every;
    QTest::newRow("join with a 10,000-character nick") << "Connect_" + QByteArray(10000, 'n');
}

void tst_RelayLoopback::badInputThroughRealSockets()
{
    QFETCH(QByteArray, datagram);
    ServerFixture server;
    UdpPeer user;
    // This observer takes the first slot, which is why a join sent by the second peer is expected
    // as User#2.
    user.send("Connect_user", server.port);
    QVERIFY(user.waitFor(1));
    user.clear();

    UdpPeer sender;
    sender.send(datagram, server.port);
    QVERIFY(user.waitFor(1));
    // "Connect_" is 8 bytes, so sliced(8) is the nick, uncut even at 10,000 characters. Other
    // datagrams are relayed byte for byte, although their sender never joined.
    const QByteArray expected = datagram.startsWith("Connect_")
        ? "Connected " + datagram.sliced(8) + " as User#2"
        : datagram;
    QCOMPARE(user.texts(), QList<QByteArray> { expected });
}

QTEST_MAIN(tst_RelayLoopback)
#include "tst_relayloopback.moc"

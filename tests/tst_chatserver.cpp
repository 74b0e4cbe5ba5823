#include "chatserver.h"
#include "manualclock.h"
#include "relaysocket.h"
#include "udppeer.h"

#include <QSocketNotifier>
#include <QTest>

namespace {

// Reads whenever the server's socket is readable, as the relay's thread does in its wait.
class ArrivalReader
{
public:
    explicit ArrivalReader(relayhall::ChatServer &server)
        : m_notifier(server.socket().descriptor(), QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [&server] {
            while (server.takeArrivals()) { }
        });
    }

private:
    QSocketNotifier m_notifier;
};

} // namespace

// The chat server at work without a window, as the headless server runs it: its tick with the
// idle limit it is given, and its shutdown.
class tst_ChatServer : public QObject
{
    Q_OBJECT
private slots:
    void idleUsersAreClosedAtTheTick_data();
    void idleUsersAreClosedAtTheTick();
    void shutdownTellsEveryUserOnce();
    void aNickTooLongToAnnounce();
    void goneUsersAreFreed_data();
    void goneUsersAreFreed();
};

void tst_ChatServer::idleUsersAreClosedAtTheTick_data()
{
    QTest::addColumn<std::optional<qint64>>("limit");
    QTest::addColumn<QList<QByteArray>>("told");
    QTest::newRow("no limit") << std::optional<qint64>() << QList<QByteArray> { "User_ann;" };
    QTest::newRow("silent past the limit")
        << std::optional<qint64>(5) << QList<QByteArray> { "User_ann;", "Close_" };
    QTest::newRow("not yet") << std::optional<qint64>(6) << QList<QByteArray> { "User_ann;" };
}

void tst_ChatServer::idleUsersAreClosedAtTheTick()
{
    QFETCH(std::optional<qint64>, limit);
    QFETCH(QList<QByteArray>, told);
    ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    relayhall::ChatServer server(UdpPeer::freePort(), clock);
    server.setIdleLimit(limit);
    QVERIFY(server.listen());
    const ArrivalReader reader(server);
    UdpPeer ann;
    ann.send("Connect_ann", quint16(server.socket().LocalPort()));
    QCOMPARE(ann.textsBefore("Connected ann"), QList<QByteArray>());

    clock.setTime(QTime(10, 5, 30));
    QCOMPARE(server.tick(), QList<QByteArray> { "ann" });
    ann.send("Bye_ann", quint16(server.socket().LocalPort()));
    ann.send("Connect_ann", quint16(server.socket().LocalPort())); // the sentinel
    QCOMPARE(ann.textsBefore("Connected ann"), told);
}

void tst_ChatServer::shutdownTellsEveryUserOnce()
{
    ManualClock clock;
    relayhall::ChatServer server(UdpPeer::freePort(), clock);
    QVERIFY(server.listen());
    const ArrivalReader reader(server);
    QVERIFY(server.log().text().contains(QStringLiteral("Relayhall@")));
    UdpPeer ann;
    ann.send("Connect_ann", quint16(server.socket().LocalPort()));
    QVERIFY(ann.waitFor(1));
    ann.clear();
    server.shutdown();
    server.shutdown();
    QCOMPARE(server.tick(), QList<QByteArray>()); // every slot is free
    // Closed, it takes no join: what comes is dropped unseen.
    ann.send("Connect_again", quint16(server.socket().LocalPort()));
    while (server.takeArrivals()) { }
    UdpPeer sentinel;
    sentinel.send("(sentinel)", ann.port());
    QCOMPARE(ann.textsBefore("(sentinel)"), QList<QByteArray> { "Close_" });
}

// The largest join a datagram holds gives a nick whose announcement and leave notice are too
// long to send: they are logged, nobody is told, and everything else goes on.
void tst_ChatServer::aNickTooLongToAnnounce()
{
    ManualClock clock;
    relayhall::ChatServer server(UdpPeer::freePort(), clock);
    QStringList entries;
    server.log().sendEntriesTo([&](QStringView entry) { entries.append(entry.toString()); });
    QVERIFY(server.listen());
    const ArrivalReader reader(server);
    const auto port = quint16(server.socket().LocalPort());
    UdpPeer ann, longest;
    ann.send("Connect_ann", port);
    QCOMPARE(ann.textsBefore("Connected ann"), QList<QByteArray>());

    const QByteArray nick(65499, 'n');
    longest.send("Connect_" + nick, port);
    ann.send("ann: hi", port); // the sentinel
    QCOMPARE(ann.textsBefore("ann: hi"), QList<QByteArray>());
    QCOMPARE(longest.textsBefore("ann: hi"), QList<QByteArray>());
    QVERIFY(entries.contains("Connected " + QString(nick) + " as User#2"));
    QVERIFY(server.clients()[2].IsUsed());
    const auto failed = server.socket().sendCounts().failed;
    QCOMPARE(failed, 2u);

    // The roster leaves the long nick out, for everyone; the operator still sees it.
    QCOMPARE(server.tick(), (QList<QByteArray> { "ann", nick }));
    QVERIFY(ann.waitFor(1));
    QVERIFY(longest.waitFor(1));
    QCOMPARE(ann.texts(), QList<QByteArray> { "User_ann;" });
    QCOMPARE(longest.texts(), QList<QByteArray> { "User_ann;" });
    ann.clear();

    longest.send("Bye_" + nick, port);
    QTRY_VERIFY(!server.clients()[2].IsUsed());
    QCOMPARE(entries.last(), QString(nick) + " has left the chat");
    ann.send("ann: still here", port);
    QCOMPARE(ann.textsBefore("ann: still here"), QList<QByteArray>());
    QCOMPARE(server.socket().sendCounts().failed, failed + 1);
    QCOMPARE(server.socket().sendCounts().dropped, 0u);
}

void tst_ChatServer::goneUsersAreFreed_data()
{
    // What bob's program does after the first tick, and at which tick (from the second) ann
    // is told that bob has left; 0: never. No idle limit: only the system's answers free him.
    QTest::addColumn<QString>("bob");
    QTest::addColumn<int>("freedAt");
    QTest::newRow("gone: its port closed") << "closed" << 4;
    QTest::newRow("only silent") << "silent" << 0;
    QTest::newRow("restarted on its port after two ticks") << "restarted" << 0;
}

void tst_ChatServer::goneUsersAreFreed()
{
    QFETCH(QString, bob);
    QFETCH(int, freedAt);
    ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    relayhall::ChatServer server(UdpPeer::freePort(), clock);
    QVERIFY(server.listen());
    const ArrivalReader reader(server);
    const quint16 serverPort = quint16(server.socket().LocalPort());
    UdpPeer bobPeer;
    UdpPeer ann;
    bobPeer.send("Connect_bob", serverPort);
    QVERIFY(bobPeer.waitFor(1));
    ann.send("Connect_ann", serverPort);
    QVERIFY(ann.waitFor(1));
    ann.clear();
    const quint16 bobPort = bobPeer.port();
    if (bob != u"silent")
        bobPeer.close();

    for (int tick = 1; tick <= 8; ++tick) {
        const QList<QByteArray> names = server.tick();
        const bool gone = freedAt != 0 && tick >= freedAt;
        QCOMPARE(names, gone ? QList<QByteArray> { "ann" } : (QList<QByteArray> { "bob", "ann" }));
        // The roster's answers, if any, are in before the next tick: a refusal comes at once
        // on loopback, and a sentinel relayed back to ann shows that the server has read all
        // that came before it.
        if (bob != u"silent" && !gone && !(bob == u"restarted" && tick > 2))
            QTRY_VERIFY(server.socket().refusalsWaiting());
        ann.send("(sentinel)", serverPort);
        const QList<QByteArray> told = ann.textsBefore("(sentinel)");
        QCOMPARE(told.contains("bob has left the chat"), tick == freedAt);
        if (bob == u"restarted" && tick == 2)
            QVERIFY(bobPeer.rebind(bobPort));
    }
    QCOMPARE(server.log().text().contains(QStringLiteral("is unreachable")), freedAt != 0);
}

QTEST_GUILESS_MAIN(tst_ChatServer)
#include "tst_chatserver.moc"

#include "engineprobe.h"
#include "manualclock.h"
#include "udppeer.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using relayhall::RelayEngine;

// The relay engine as its owners use it: orders posted from the owner's thread, results and
// changes back as signals, each tick ordered by the test (tick()).
class tst_RelayEngine : public QObject
{
    Q_OBJECT
private slots:
    void ordersDuringAFloodTakeEffectInOrder();
    void finishUnderAFloodTellsEveryUserOnce();
    void noOrderWaitsForABusyRelay();
    void aTickSendsTheRosterAndTellsChangesOnce();
    void aPortThatCannotBeBoundIsReported_data();
    void aPortThatCannotBeBoundIsReported();
};

namespace {

// An engine on a free port, listening, with `count` users joined from loopback.
struct Relay
{
    ManualClock clock;
    const quint16 port = UdpPeer::freePort();
    RelayEngine engine { port, clock, TicksByHand };
    std::vector<std::unique_ptr<UdpPeer>> users;

    explicit Relay(int count)
    {
        QSignalSpy listened(&engine, &RelayEngine::listened);
        engine.listen();
        if (!listened.wait() || !listened.first().first().toBool())
            qFatal("the engine did not listen");
        for (int n = 1; n <= count; ++n) {
            users.push_back(std::make_unique<UdpPeer>());
            users.back()->send("Connect_u" + QByteArray::number(n), port);
            users.back()->textsBefore("Connected u" + QByteArray::number(n));
        }
        // The last announcement: nothing else is on its way to them.
        for (int n = 1; n < count; ++n)
            users[std::size_t(n - 1)]->textsBefore("Connected u" + QByteArray::number(count));
    }
    // Joins that every slot being taken refuses: a flood that only its sender hears about.
    void flood(UdpPeer &from, int count)
    {
        for (int i = 0; i < count; ++i)
            from.send("Connect_flood", port);
    }
};

} // namespace

void tst_RelayEngine::ordersDuringAFloodTakeEffectInOrder()
{
    Relay relay(15);
    QSignalSpy kicked(&relay.engine, &RelayEngine::kicked);
    QSignalSpy users(&relay.engine, &RelayEngine::usersChanged);
    QSignalSpy snapshots(&relay.engine, &RelayEngine::snapshotTaken);
    UdpPeer flooder;
    relay.flood(flooder, 20000);

    relay.engine.setLogText(QStringLiteral("first"));
    relay.engine.kick("u1");
    relay.engine.kick("u1");
    relay.engine.tick();
    relay.engine.setLogText(QStringLiteral("second"));
    relay.engine.requestSnapshot();
    QVERIFY(snapshots.wait());

    // Each order saw the one before it done, and the signals came in the same order.
    QCOMPARE(kicked.size(), 2);
    QCOMPARE(kicked[0], (QVariantList { QByteArray("u1"), true }));
    QCOMPARE(kicked[1], (QVariantList { QByteArray("u1"), false }));
    // The slot u1 left may have gone to one of the flood's joins since.
    QCOMPARE(users.size(), 1);
    const auto names = users.first().first().value<QList<QByteArray>>();
    QVERIFY(!names.contains("u1"));
    QVERIFY(names.contains("u2") && names.contains("u15"));
    const auto snapshot = snapshots.first().first().value<relayhall::EngineSnapshot>();
    QCOMPARE_NE(snapshot.clients[1].MyName(), QByteArray("u1"));
    text::TextBuffer log;
    QVERIFY(relay.engine.logFeed().takeInto(log));
    QVERIFY2(log.text().startsWith(QStringLiteral("second")), qPrintable(log.text().left(80)));
    QCOMPARE(relay.users[0]->textsBefore("Close_"), QList<QByteArray>());
}

void tst_RelayEngine::finishUnderAFloodTellsEveryUserOnce()
{
    Relay relay(15);
    UdpPeer flooder;
    relay.flood(flooder, 20000);
    relay.engine.finish();
    relay.engine.finish();
    // The relay's thread has ended: whatever it sent is here.
    for (auto &user : relay.users) {
        user->takeArrived();
        QCOMPARE(user->texts(), QList<QByteArray> { "Close_" });
    }
}

void tst_RelayEngine::noOrderWaitsForABusyRelay()
{
    ManualClock clock;
    const quint16 port = UdpPeer::freePort();
    // The relay's thread stops in the first log entry, listening's, until the test lets it go.
    QSemaphore held;
    QStringList entries; // the relay thread's until the snapshot comes
    RelayEngine engine(port, clock, TicksByHand, [&](QStringView entry) {
        held.acquire();
        entries.append(entry.toString());
    });
    QSignalSpy listened(&engine, &RelayEngine::listened);
    QSignalSpy kicked(&engine, &RelayEngine::kicked);
    QSignalSpy snapshots(&engine, &RelayEngine::snapshotTaken);
    engine.listen();

    // Each of these would hang here if it waited for the relay.
    engine.setGuarded(true);
    engine.setIdleLimit(5);
    engine.kick("nobody");
    engine.tick();
    engine.setLogText(QStringLiteral("later"));
    engine.requestSnapshot();
    QVERIFY(!listened.wait(50)); // the relay is still held
    QCOMPARE(snapshots.size(), 0);

    held.release(100);
    QVERIFY(snapshots.wait());
    QCOMPARE(listened.size(), 1);
    QCOMPARE(kicked.size(), 1);
    QVERIFY(snapshots.first().first().value<relayhall::EngineSnapshot>().listening);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.last(), QStringLiteral("later"));
}

void tst_RelayEngine::aTickSendsTheRosterAndTellsChangesOnce()
{
    Relay relay(2);
    QSignalSpy users(&relay.engine, &RelayEngine::usersChanged);
    relay.engine.tick();
    for (auto &user : relay.users)
        QCOMPARE(user->textsBefore("User_u1;u2;"), QList<QByteArray>());
    QTRY_COMPARE(users.size(), 1);
    QCOMPARE(users.first().first().value<QList<QByteArray>>(), (QList<QByteArray> { "u1", "u2" }));
    // The same names at the next tick: the owner is not told again.
    QSignalSpy snapshots(&relay.engine, &RelayEngine::snapshotTaken);
    relay.engine.tick();
    relay.engine.requestSnapshot();
    QVERIFY(snapshots.wait());
    QCOMPARE(users.size(), 1);
}

void tst_RelayEngine::aPortThatCannotBeBoundIsReported_data()
{
    QTest::addColumn<bool>("taken"); // else the port below
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::newRow("taken") << true << 0 << int(QAbstractSocket::AddressInUseError)
                           << "already in use";
    QTest::newRow("past the last")
        << false << 65536 << protocol::EndpointError::BadPort << "65536 is not a valid UDP port.";
    QTest::newRow("below 0") << false << -1 << protocol::EndpointError::BadPort
                             << "-1 is not a valid UDP port.";
}

void tst_RelayEngine::aPortThatCannotBeBoundIsReported()
{
    QFETCH(bool, taken);
    QFETCH(int, port);
    QFETCH(int, number);
    QFETCH(QString, description);
    UdpPeer holder;
    ManualClock clock;
    RelayEngine engine(taken ? holder.port() : port, clock, TicksByHand);
    QSignalSpy listened(&engine, &RelayEngine::listened);
    engine.listen();
    QVERIFY(listened.wait());
    QCOMPARE(listened.first().first().toBool(), false);
    const auto error = listened.first().at(1).value<protocol::EndpointError>();
    QCOMPARE(error.number, number);
    QVERIFY2(error.description.contains(description), qPrintable(error.description));
    QCOMPARE(listened.first().at(2).value<quint16>(), quint16(0));
}

QTEST_GUILESS_MAIN(tst_RelayEngine)
#include "tst_relayengine.moc"

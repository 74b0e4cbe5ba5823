#include "engineprobe.h"
#include "fakeport.h"
#include "handeddescriptors.h"
#include "manualclock.h"
#include "statelayout.h"
#include "udppeer.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

using relayhall::RelayEngine;
namespace statelayout = relayhall::statelayout;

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
    void takesOverASocketAndItsUsers_data();
    void takesOverASocketAndItsUsers();
    void theStateFileFollowsTheTable();
    void aHandOverLeavesTheChatToTheNextRun();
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
    // The relay's thread stops in the first log entry, listening's, until the test lets it go.
    // On port 0, which no other program can have taken: the listening cannot fail.
    QSemaphore held;
    // Written on the relay's thread; a lock of the kind the thread sanitizer follows, since the
    // toolkit's queued signals hand over through locks it does not see.
    std::mutex entriesLock;
    QStringList entries;
    RelayEngine engine(0, clock, TicksByHand, [&](QStringView entry) {
        held.acquire();
        const std::lock_guard lock(entriesLock);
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
    // Held in listening's entry, the relay has reported nothing: whatever it had posted is taken.
    QCoreApplication::processEvents();
    QCOMPARE(listened.size(), 0);
    QCOMPARE(snapshots.size(), 0);

    held.release(100);
    QVERIFY(snapshots.wait());
    QCOMPARE(listened.size(), 1);
    QCOMPARE(kicked.size(), 1);
    QVERIFY(snapshots.first().first().value<relayhall::EngineSnapshot>().listening);
    const std::lock_guard lock(entriesLock);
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

namespace {

// The table that the state file holds, as the engine has it once every order before is done.
relayhall::Clients stateIn(int stateFile, relayhall::ServerSettings &settings,
                           const relayhall::Clock &clock)
{
    relayhall::Clients clients(clock);
    const statelayout::Reading reading
        = statelayout::read(contentsOf(stateFile), clients, settings);
    if (reading.outcome != statelayout::Reading::Read)
        qWarning("%s", qPrintable(reading.problem));
    return clients;
}

QList<QByteArray> namesIn(const relayhall::Clients &clients)
{
    QList<QByteArray> names;
    for (int n = 1; n <= 15; ++n)
        names.append(clients[n].IsUsed() ? clients[n].MyName() : QByteArray("-"));
    while (!names.isEmpty() && names.last() == "-")
        names.removeLast();
    return names;
}

enum class HandedState { Whole, Damaged, LaterVersion, None };

} // namespace

Q_DECLARE_METATYPE(HandedState)

void tst_RelayEngine::takesOverASocketAndItsUsers_data()
{
    QTest::addColumn<HandedState>("state");
    QTest::addColumn<QString>("logged");
    QTest::newRow("its users and settings") << HandedState::Whole << QStringLiteral("with 2 users");
    QTest::newRow("a damaged state") << HandedState::Damaged
                                     << QStringLiteral("Starting with nobody: the saved state "
                                                       "is damaged: slot 3 fails its check");
    QTest::newRow("a state of a later version")
        << HandedState::LaterVersion << QStringLiteral("version 2, which this version cannot");
    QTest::newRow("no state") << HandedState::None << QString();
}

// The socket and state file an earlier run left, made by the test, with lines that came while
// no run read the socket: they are relayed, and the next tick tells the users the roster and
// nothing else; the idle limit and the guard go on as they were.
void tst_RelayEngine::takesOverASocketAndItsUsers()
{
    QFETCH(HandedState, state);
    QFETCH(QString, logged);
    ManualClock clock;
    UdpPeer ann, bob, carol;
    quint16 port = 0;
    const int socket = boundServerSocket(port);
    relayhall::Clients earlier(clock);
    earlier.FillSlot(1, at("127.0.0.1", ann.port()), "ann");
    earlier.FillSlot(3, at("127.0.0.1", bob.port()), "bob");
    earlier[3].Idle(clock.now().addSecs(-6 * 60)); // past the limit of 5 minutes
    const relayhall::SettingOrigin console { relayhall::SettingOrigin::Console, "op", 1 };
    const relayhall::ServerSettings consoleSettings { true, 5, console, console };
    QByteArray image = statelayout::image(earlier, consoleSettings);
    if (state == HandedState::Damaged)
        image[qsizetype(statelayout::slotOffset(3) + 5)] ^= 1;
    if (state == HandedState::LaterVersion) {
        image[8] = 2;
        const quint32 check = statelayout::checksum(QByteArrayView(image).first(60));
        std::memcpy(image.data() + 60, &check, 4); // little-endian, as the machine
    }
    const int stateFile = memoryFile(image);
    ann.send("ann: while nobody read", port);
    carol.send("carol: me too", port); // who holds no slot: bob stays idle

    RelayEngine engine(0, clock, TicksByHand);
    QSignalSpy listened(&engine, &RelayEngine::listened);
    engine.takeOver(socket, state == HandedState::None ? -1 : stateFile);
    engine.keepStateIn(stateFile);
    QVERIFY(listened.wait());
    QCOMPARE(listened.first().first().toBool(), true);
    QCOMPARE(listened.first().at(2).value<quint16>(), port);
    const bool taken = state == HandedState::Whole;
    if (taken) {
        QCOMPARE(ann.textsBefore("carol: me too"), QList<QByteArray> { "ann: while nobody read" });
        QCOMPARE(bob.textsBefore("carol: me too"), QList<QByteArray> { "ann: while nobody read" });
        engine.tick();
        QCOMPARE(ann.textsBefore("User_ann;bob;"), QList<QByteArray>());
        QCOMPARE(bob.textsBefore("User_ann;bob;"), QList<QByteArray>());
        QCOMPARE(bob.textsBefore("Close_"), QList<QByteArray>()); // idle for six minutes
        ann.send("Drop_bob", port); // guarded
        QCOMPARE(ann.textsBefore("Nimbalo Server Intercepted 'Drop_bob' command!"),
                 QList<QByteArray>());
    } else {
        // The lines were read, to nobody; the first to join takes the first slot.
        carol.send("Connect_carol", port);
        QCOMPARE(carol.textsBefore("Connected carol as User#1"), QList<QByteArray>());
        for (UdpPeer *earlierUser : { &ann, &bob }) {
            earlierUser->takeArrived();
            QCOMPARE(earlierUser->texts(), QList<QByteArray>());
        }
    }
    relayhall::ServerSettings settings;
    const relayhall::EngineSnapshot snapshot = snapshotOf(engine);
    QCOMPARE(namesIn(snapshot.clients),
             taken ? (QList<QByteArray> { "ann", "-", "bob" }) : QList<QByteArray> { "carol" });
    // The file is the table's from then on, whatever it held.
    QCOMPARE(namesIn(stateIn(stateFile, settings, clock)), namesIn(snapshot.clients));
    QCOMPARE(settings, taken ? consoleSettings : relayhall::ServerSettings());
    text::TextBuffer log;
    engine.logFeed().takeInto(log);
    QVERIFY2(log.text().contains(QStringLiteral("Relayhall@")), qPrintable(log.text()));
    QVERIFY2(log.text().contains(logged), qPrintable(log.text()));
    engine.finish();
    ::close(stateFile);
}

// Joins, farewells and kicks are in the file at once; stamps by the end of each tick; the
// settings when they change; and a finished server leaves nobody in it.
void tst_RelayEngine::theStateFileFollowsTheTable()
{
    Relay relay(0);
    const int stateFile = memoryFile({});
    relay.engine.keepStateIn(stateFile);
    relayhall::ServerSettings settings;
    const auto names = [&] {
        snapshotOf(relay.engine);
        return namesIn(stateIn(stateFile, settings, relay.clock));
    };
    QCOMPARE(names(), QList<QByteArray>());
    UdpPeer ann, bob;
    ann.send("Connect_ann", relay.port);
    bob.send("Connect_bob", relay.port);
    QCOMPARE(bob.textsBefore("Connected bob"), QList<QByteArray>());
    QCOMPARE(names(), (QList<QByteArray> { "ann", "bob" }));
    ann.send("Bye_ann", relay.port);
    QCOMPARE(bob.textsBefore("ann has left the chat"), QList<QByteArray>());
    QCOMPARE(names(), (QList<QByteArray> { "-", "bob" }));
    const relayhall::SettingOrigin console { relayhall::SettingOrigin::Console, "op", 1 };
    relay.engine.setSettings({ true, 7, console, console });
    QCOMPARE(names(), (QList<QByteArray> { "-", "bob" }));
    QCOMPARE(settings, (relayhall::ServerSettings { true, 7, console, console }));

    relay.clock.setTime(QTime(10, 3));
    bob.send("bob: later", relay.port);
    QCOMPARE(bob.textsBefore("bob: later"), QList<QByteArray>());
    relay.engine.tick();
    QCOMPARE(bob.textsBefore("User_bob;"), QList<QByteArray>());
    snapshotOf(relay.engine);
    QCOMPARE(stateIn(stateFile, settings, relay.clock)[2].Idle(), relay.clock.now());

    relay.engine.kick("bob");
    QCOMPARE(bob.textsBefore("Close_"), QList<QByteArray>());
    QCOMPARE(names(), QList<QByteArray>());
    ann.send("Connect_ann", relay.port);
    QCOMPARE(ann.textsBefore("Connected ann"), QList<QByteArray>());
    relay.engine.finish();
    QCOMPARE(namesIn(stateIn(stateFile, settings, relay.clock)), QList<QByteArray>());
    ::close(stateFile);
}

// One run hands its socket and state to the next, as a reload does between two programs: the
// lines sent between the two are relayed by the next, and nobody is told anything.
void tst_RelayEngine::aHandOverLeavesTheChatToTheNextRun()
{
    const int stateFile = memoryFile({});
    auto relay = std::make_unique<Relay>(2);
    relay->engine.keepStateIn(stateFile);
    const quint16 port = relay->port;
    const int socket = relay->engine.handOver();
    QVERIFY(socket >= 0);
    const auto users = std::move(relay->users);
    relay.reset(); // the first run is gone, and told nobody
    UdpPeer ann;
    ann.send("ann: between the runs", port);

    ManualClock clock;
    RelayEngine next(0, clock, TicksByHand);
    next.takeOver(socket, stateFile);
    next.keepStateIn(stateFile);
    // u1 and u2 kept their slots: ann, who holds none, is relayed to them.
    ann.send("ann: after", port);
    for (const auto &user : users)
        QCOMPARE(user->textsBefore("ann: after"), QList<QByteArray> { "ann: between the runs" });
    next.tick();
    for (const auto &user : users)
        QCOMPARE(user->textsBefore("User_u1;u2;"), QList<QByteArray>());
    QCOMPARE(namesIn(snapshotOf(next).clients), (QList<QByteArray> { "u1", "u2" }));
    next.finish();
    ::close(stateFile);
}

QTEST_GUILESS_MAIN(tst_RelayEngine)
#include "tst_relayengine.moc"

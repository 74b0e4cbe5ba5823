#include "stallingbus.h"
#include "udppeer.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <optional>

// The real programs as processes, stopped by the system (a logout, a shutdown, a service
// manager, a terminal): each tells its peers as closing its window would, and ends with its
// status, also while a bus stalls at any stage of its handshake or floods it.
class tst_StopSignals : public QObject
{
    Q_OBJECT
private slots:
    void serverTellsEveryUserOnce_data();
    void serverTellsEveryUserOnce();
    void clientSaysFarewell_data();
    void clientSaysFarewell();
};

namespace {

using Stage = StallingBus::Stage;

void signals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<std::optional<Stage>>("busStalls"); // none: no bus at all
    QTest::newRow("SIGTERM") << int(SIGTERM) << std::optional<Stage>();
    QTest::newRow("SIGINT") << int(SIGINT) << std::optional<Stage>();
    QTest::newRow("SIGHUP") << int(SIGHUP) << std::optional<Stage>();
    QTest::newRow("SIGTERM, the bus hung at AUTH")
        << int(SIGTERM) << std::optional(Stage::AtAuthentication);
    QTest::newRow("SIGINT, the bus stalled after AUTH")
        << int(SIGINT) << std::optional(Stage::AfterAuthentication);
    QTest::newRow("SIGTERM, garbage for Hello")
        << int(SIGTERM) << std::optional(Stage::GarbageAtHello);
    QTest::newRow("SIGTERM, the bus stalled at the first call")
        << int(SIGTERM) << std::optional(Stage::AtFirstCall);
    QTest::newRow("SIGINT, the bus floods without line ends")
        << int(SIGINT) << std::optional(Stage::Flood);
    // Greeted, then wedged: the toolkit's connection waits in its handshake as the stop comes.
    QTest::newRow("SIGTERM, the bus connect blocked")
        << int(SIGTERM) << std::optional(Stage::AfterTheGreeting);
}

// The program's buses, system and session: the stalling one, or none at all.
void setBuses(QProcess &process, const StallingBus &stalling, std::optional<Stage> busStalls)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString address
        = busStalls ? stalling.address() : QStringLiteral("unix:path=/nonexistent");
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    process.setProcessEnvironment(environment);
}

// The program has met the bus's stall (and, flooded, let the flood go).
void waitForTheStall(const StallingBus &stalling, std::optional<Stage> busStalls)
{
    if (!busStalls)
        return;
    QTRY_VERIFY_WITH_TIMEOUT(stalling.stalled() >= 1, 10000);
    if (busStalls == Stage::Flood)
        QTRY_VERIFY_WITH_TIMEOUT(stalling.floodsCutShort() >= 1, 10000);
}

// A generous bound: a program that hangs shows as a failure here, not as a figure.
bool stop(QProcess &process, int signalNumber)
{
    ::kill(pid_t(process.processId()), signalNumber);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

void tst_StopSignals::serverTellsEveryUserOnce_data()
{
    signals_data();
}

void tst_StopSignals::serverTellsEveryUserOnce()
{
    QFETCH(int, signalNumber);
    QFETCH(std::optional<Stage>, busStalls);
    StallingBus stalling(busStalls.value_or(Stage::AtAuthentication));
    QVERIFY(stalling.isListening());
    const quint16 port = UdpPeer::freePort();
    QProcess server;
    setBuses(server, stalling, busStalls);
    server.start(QStringLiteral(SERVER_PROCESS), { QString::number(port) });
    QVERIFY(server.waitForReadyRead(10000));

    // Seven users, more than the five the first slots hold.
    std::vector<std::unique_ptr<UdpPeer>> users;
    for (int n = 1; n <= 7; ++n) {
        users.push_back(std::make_unique<UdpPeer>());
        users.back()->send("Connect_u" + QByteArray::number(n), port);
        QVERIFY(users.back()->waitFor(1));
    }
    for (auto &user : users) // the last announcement reaches everyone: nothing else is on its way
        user->textsBefore("Connected u7");
    waitForTheStall(stalling, busStalls);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(stop(server, signalNumber));
    for (auto &user : users) {
        // The process has ended, so whatever it sent has arrived.
        QVERIFY(user->waitFor(1));
        user->takeArrived();
        QCOMPARE(user->texts(), QList<QByteArray> { "Close_" });
    }
}

void tst_StopSignals::clientSaysFarewell_data()
{
    signals_data();
}

void tst_StopSignals::clientSaysFarewell()
{
    QFETCH(int, signalNumber);
    QFETCH(std::optional<Stage>, busStalls);
    StallingBus stalling(busStalls.value_or(Stage::AtAuthentication));
    QVERIFY(stalling.isListening());
    UdpPeer standIn;
    QProcess client;
    setBuses(client, stalling, busStalls);
    client.start(QStringLiteral(CLIENT_PROCESS),
                 { QString::number(standIn.port()), QStringLiteral("0") });
    QVERIFY(standIn.waitFor(1, 10000));
    QCOMPARE(standIn.texts(), QList<QByteArray> { "Connect_ann" });
    waitForTheStall(stalling, busStalls);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(stop(client, signalNumber));
    QVERIFY(standIn.waitFor(2));
    standIn.takeArrived();
    QCOMPARE(standIn.texts(), (QList<QByteArray> { "Connect_ann", "Bye_ann" }));
}

QTEST_MAIN(tst_StopSignals)
#include "tst_stopsignals.moc"

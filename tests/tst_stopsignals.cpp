#include "hungbus.h"
#include "udppeer.h"

#include <QProcess>
#include <QTest>

#include <csignal>

// The real programs as processes, stopped by the system (a logout, a shutdown, a service
// manager, a terminal): each tells its peers as closing its window would, also while the
// system bus hangs.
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

void signals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("busHung");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM, the system bus hung") << int(SIGTERM) << true;
}

// The program's system bus: one that never answers, or none at all.
void setSystemBus(QProcess &process, const HungBus &hung, bool busHung)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                       busHung ? hung.address() : QStringLiteral("unix:path=/nonexistent"));
    process.setProcessEnvironment(environment);
}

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
    QFETCH(bool, busHung);
    HungBus hung;
    const quint16 port = UdpPeer::freePort();
    QProcess server;
    setSystemBus(server, hung, busHung);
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
    if (busHung) // it has asked the bus, which has not answered
        QTRY_COMPARE(hung.connections(), 1);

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
    QFETCH(bool, busHung);
    HungBus hung;
    UdpPeer standIn;
    QProcess client;
    setSystemBus(client, hung, busHung);
    client.start(QStringLiteral(CLIENT_PROCESS),
                 { QString::number(standIn.port()), QStringLiteral("0") });
    QVERIFY(standIn.waitFor(1, 10000));
    QCOMPARE(standIn.texts(), QList<QByteArray> { "Connect_ann" });
    if (busHung)
        QTRY_COMPARE(hung.connections(), 1);

    QVERIFY(stop(client, signalNumber));
    QVERIFY(standIn.waitFor(2));
    standIn.takeArrived();
    QCOMPARE(standIn.texts(), (QList<QByteArray> { "Connect_ann", "Bye_ann" }));
}

QTEST_MAIN(tst_StopSignals)
#include "tst_stopsignals.moc"

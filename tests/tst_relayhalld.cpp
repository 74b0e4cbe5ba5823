#include "avahistandin.h"
#include "commandanswer.h"
#include "servicename.h"
#include "stallingbus.h"
#include "udppeer.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// relayhalld as a real process: its options, its service to users over loopback, its
// announcement on the network, and its end when the system stops it.
class tst_Relayhalld : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void options_data();
    void options();
    void servesUsers();
    void stopSignalTellsEveryUserOnce_data();
    void stopSignalTellsEveryUserOnce();
    void aLogNobodyTakesCannotStopTheServer_data();
    void aLogNobodyTakesCannotStopTheServer();
    void announcedUntilStopped();
    void announcedAgainAfterTheSystemBusRestarts();
    void inTheJournalLinesCarryTheirPriority();
};

namespace {

// A relayhalld on a free port of its own, with the options given, once it listens.
struct Daemon
{
    const quint16 port = UdpPeer::freePort();
    QProcess process;

    explicit Daemon(const QStringList &options = {}, const QString &systemBus = {})
    {
        if (!systemBus.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus);
            process.setProcessEnvironment(environment);
        }
        process.start(QStringLiteral(RELAYHALLD),
                      QStringList { "--port", QString::number(port) } + options);
        process.waitForStarted();
        // The log's first line is the listening address.
        while (!process.canReadLine() && process.waitForReadyRead(10000)) { }
    }
    ~Daemon()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QByteArray log() { return process.readAllStandardOutput(); }
};

} // namespace

void tst_Relayhalld::initTestCase()
{
    // The daemon announces itself on the system bus: the suite's instances find none, and
    // one test gives its own.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            "unix:path=" + QDir::temp().filePath(QStringLiteral("relayhall-no-bus")).toUtf8());
}

void tst_Relayhalld::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says"); // on standard output for status 0, on error otherwise
    QTest::newRow("help") << QStringList { "--help" } << 0 << QByteArray("--idle-limit <MINUTES>");
    QTest::newRow("version") << QStringList { "--version" } << 0
                             << QByteArray("relayhalld " RELAYHALL_VERSION);
    QTest::newRow("unknown option")
        << QStringList { "--loud" } << 2 << QByteArray("relayhalld: Unknown option 'loud'.");
    QTest::newRow("idle limit not a number")
        << QStringList { "--idle-limit", "soon" } << 2 << QByteArray("--idle-limit");
    QTest::newRow("idle limit below a minute")
        << QStringList { "--idle-limit", "0.5" } << 2 << QByteArray("--idle-limit");
    QTest::newRow("idle limit without a value")
        << QStringList { "--idle-limit" } << 2 << QByteArray("idle-limit");
    QTest::newRow("idle limit beyond a year")
        << QStringList { "--idle-limit", "525601" } << 2 << QByteArray("--idle-limit");
    QTest::newRow("idle limit past any number")
        << QStringList { "--idle-limit", "99999999999999999999" } << 2
        << QByteArray("--idle-limit");
    QTest::newRow("idle limit with a sign")
        << QStringList { "--idle-limit", "+5" } << 2 << QByteArray("--idle-limit");
    QTest::newRow("port 0") << QStringList { "--port", "0" } << 2 << QByteArray("--port");
    QTest::newRow("port with a sign")
        << QStringList { "--port", "+1234" } << 2 << QByteArray("--port");
    QTest::newRow("port padded") << QStringList { "--port", " 1234" } << 2 << QByteArray("--port");
    QTest::newRow("port too high")
        << QStringList { "--port", "65536" } << 2 << QByteArray("--port");
    QTest::newRow("port not a number")
        << QStringList { "--port", "ten" } << 2 << QByteArray("--port");
    QTest::newRow("a stray argument") << QStringList { "now" } << 2 << QByteArray("'now'");
}

void tst_Relayhalld::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    QProcess process;
    process.start(QStringLiteral(RELAYHALLD), arguments);
    checkCommandAnswer(process, status, says);
}

void tst_Relayhalld::servesUsers()
{
    Daemon daemon({ "--guard" });
    QVERIFY(daemon.log().contains(":" + QByteArray::number(daemon.port)));
    UdpPeer ann, bob;
    ann.send("Connect_ann", daemon.port);
    QCOMPARE(ann.textsBefore("Connected ann as User#1"), QList<QByteArray>());
    bob.send("Connect_bob", daemon.port);
    QCOMPARE(bob.textsBefore("Connected bob as User#2"), QList<QByteArray>());

    ann.send("ann: hi\r\nbob", daemon.port);
    QCOMPARE(bob.textsBefore("ann: hi"), QList<QByteArray>());
    bob.send("Drop_ann", daemon.port); // guarded
    QCOMPARE(ann.textsBefore("Nimbalo Server Intercepted 'Drop_ann' command!"),
             (QList<QByteArray> { "Connected bob as User#2", "ann: hi\r\nbob" }));
    // The roster comes within five seconds.
    QCOMPARE(bob.textsBefore("User_ann;bob;", 7000),
             QList<QByteArray> { "Nimbalo Server Intercepted 'Drop_ann' command!" });

    // The log: one line an entry, a chat line's break escaped. Each line is written before the
    // datagram it logs goes out.
    QByteArray log;
    QTRY_VERIFY((log += daemon.log()).contains(" ann: hi\\r\\nbob\n"));
    QVERIFY2(log.contains(" Connected ann as User#1\n"), log.constData());
}

void tst_Relayhalld::stopSignalTellsEveryUserOnce_data()
{
    using Stage = StallingBus::Stage;
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<std::optional<Stage>>("busStalls"); // none: no system bus at all
    QTest::newRow("SIGTERM") << int(SIGTERM) << std::optional<Stage>();
    QTest::newRow("SIGINT") << int(SIGINT) << std::optional<Stage>();
    QTest::newRow("SIGHUP") << int(SIGHUP) << std::optional<Stage>();
    // A bus daemon stopped, wedged or half restarted, or no bus at all: the server listens,
    // serves and ends all the same.
    QTest::newRow("SIGTERM, the system bus hung at AUTH")
        << int(SIGTERM) << std::optional(Stage::AtAuthentication);
    QTest::newRow("SIGTERM, the system bus stalled after AUTH")
        << int(SIGTERM) << std::optional(Stage::AfterAuthentication);
    QTest::newRow("SIGINT, garbage for Hello")
        << int(SIGINT) << std::optional(Stage::GarbageAtHello);
    QTest::newRow("SIGTERM, the system bus stalled at the first call")
        << int(SIGTERM) << std::optional(Stage::AtFirstCall);
    QTest::newRow("SIGTERM, the system bus floods without line ends")
        << int(SIGTERM) << std::optional(Stage::Flood);
    // Greeted, then wedged: the toolkit's connection waits in its handshake as the stop comes.
    QTest::newRow("SIGTERM, the system bus connect blocked")
        << int(SIGTERM) << std::optional(Stage::AfterTheGreeting);
}

void tst_Relayhalld::stopSignalTellsEveryUserOnce()
{
    using Stage = StallingBus::Stage;
    QFETCH(int, signalNumber);
    QFETCH(std::optional<Stage>, busStalls);
    StallingBus stalling(busStalls.value_or(Stage::AtAuthentication));
    QVERIFY(stalling.isListening());
    Daemon daemon({}, busStalls ? stalling.address() : QString());
    QVERIFY(daemon.log().contains(":" + QByteArray::number(daemon.port)));
    std::vector<std::unique_ptr<UdpPeer>> users;
    for (int n = 1; n <= 7; ++n) {
        users.push_back(std::make_unique<UdpPeer>());
        users.back()->send("Connect_u" + QByteArray::number(n), daemon.port);
        QVERIFY(users.back()->waitFor(1));
    }
    for (auto &user : users) // the last announcement reaches everyone: nothing else is on its way
        user->textsBefore("Connected u7");
    if (busStalls) // it has met the stall (and let a flood go)
        QTRY_VERIFY_WITH_TIMEOUT(stalling.stalled() >= 1, 10000);
    if (busStalls == Stage::Flood)
        QTRY_VERIFY_WITH_TIMEOUT(stalling.floodsCutShort() >= 1, 10000);
    ::kill(pid_t(daemon.process.processId()), signalNumber);
    // A generous bound: a server that hangs shows as a failure here, not as a figure.
    QVERIFY(daemon.process.waitForFinished(10000));
    QCOMPARE(daemon.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon.process.exitCode(), 0);
    // The process has ended, so whatever it sent has arrived.
    for (auto &user : users) {
        QVERIFY(user->waitFor(1));
        user->takeArrived();
        QCOMPARE(user->texts(), QList<QByteArray> { "Close_" });
    }
}

void tst_Relayhalld::aLogNobodyTakesCannotStopTheServer_data()
{
    QTest::addColumn<bool>("readerGone");
    QTest::newRow("a pipe nobody reads") << false; // a paused terminal, a stalled collector
    QTest::newRow("a reader that went away") << true; // relayhalld | head -n 2
}

// The log on a pipe: far more entries than the pipe holds, then a line that must still be
// relayed, then a stop that must still tell every user.
void tst_Relayhalld::aLogNobodyTakesCannotStopTheServer()
{
    QFETCH(bool, readerGone);
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    const quint16 port = UdpPeer::freePort();
    QProcess process;
    process.setChildProcessModifier([out = fds[1]] { ::dup2(out, STDOUT_FILENO); });
    process.start(QStringLiteral(RELAYHALLD), { "--port", QString::number(port) });
    QVERIFY(process.waitForStarted());
    ::close(fds[1]);
    if (readerGone)
        ::close(fds[0]);

    UdpPeer ann, bob;
    for (int tries = 0; tries < 50 && ann.received.isEmpty(); ++tries) {
        ann.send("Connect_ann", port); // until it listens
        ann.waitFor(1, 100);
    }
    QCOMPARE(ann.textsBefore("Connected ann"), QList<QByteArray>());
    bob.send("Connect_bob", port);
    QCOMPARE(bob.textsBefore("Connected bob"), QList<QByteArray>());
    const QByteArray line = "ann: " + QByteArray(200, 'x');
    for (int i = 0; i < 2000; ++i) // some 400 kB of log against a pipe of 64 kB
        ann.send(line, port);
    ann.send("ann: the last", port);
    QVERIFY(bob.textsBefore("ann: the last", 20000).size() > 0);
    ann.clear();
    ann.takeArrived();

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    for (UdpPeer *user : { &ann, &bob }) {
        user->takeArrived();
        QCOMPARE(user->texts().count("Close_"), 1);
    }
    if (!readerGone)
        ::close(fds[0]);
}

void tst_Relayhalld::announcedUntilStopped()
{
    AvahiOnPrivateBus network;
    QVERIFY2(network.bus.isRunning(), "dbus-daemon did not start");
    AvahiStandIn &avahi = network.avahi;
    Daemon daemon({}, network.bus.address());
    const AvahiStandIn::Published service
        = AvahiStandIn::relayhall(discovery::machineServiceName(), daemon.port);
    QTRY_COMPARE(avahi.published(), QList { service });
    // A daemon that comes back is given the service again.
    avahi.stop();
    avahi.start();
    QTRY_COMPARE(avahi.published(), QList { service });
    ::kill(pid_t(daemon.process.processId()), SIGTERM);
    QVERIFY(daemon.process.waitForFinished(10000));
    QCOMPARE(daemon.process.exitCode(), 0);
    QTRY_VERIFY(avahi.published().isEmpty());
    QCOMPARE(avahi.groups(), 0);
    QCOMPARE(daemon.process.readAllStandardError(), QByteArray());
}

// The system bus restarted (an upgrade of dbus, say): every connection to it ends, the Avahi
// daemon's too, and both come back at the same address. The log tells each outcome.
void tst_Relayhalld::announcedAgainAfterTheSystemBusRestarts()
{
    AvahiOnPrivateBus network;
    QVERIFY2(network.bus.isRunning(), "dbus-daemon did not start");
    AvahiStandIn &avahi = network.avahi;
    Daemon daemon({}, network.bus.address());
    const QString name = discovery::machineServiceName();
    const AvahiStandIn::Published service = AvahiStandIn::relayhall(name, daemon.port);
    QTRY_COMPARE(avahi.published(), QList { service });
    QByteArray log;
    const QByteArray announced = " announced as " + name.toUtf8() + "\n";
    QTRY_VERIFY((log += daemon.log()).contains(announced));

    avahi.stop();
    network.bus.restart();
    QVERIFY(network.bus.isRunning());
    avahi.start();
    // Within the bus's retries, a generous bound: a server never announced again fails here.
    QTRY_COMPARE_WITH_TIMEOUT(avahi.published(), QList { service }, 15000);
    QTRY_VERIFY((log += daemon.log()).count(announced) == 2);
    // The lines between: the bus gone, the announcement with it.
    const qsizetype gone = log.indexOf(" not announced on the network: no system bus\n");
    QVERIFY2(gone > log.indexOf(announced) && gone < log.lastIndexOf(announced), log.constData());
    QCOMPARE(daemon.process.readAllStandardError(), QByteArray());
}

// Under its unit, standard output and error are the journal's stream, which the service manager
// names in JOURNAL_STREAM: each line says its priority, and the journal adds the time.
void tst_Relayhalld::inTheJournalLinesCarryTheirPriority()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal"));
    QFile(path).open(QIODevice::WriteOnly);
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    const quint16 port = UdpPeer::freePort();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(path, QIODevice::Append);
    process.start(QStringLiteral(RELAYHALLD), { "--port", QString::number(port) });
    QVERIFY(process.waitForStarted());
    UdpPeer ann;
    for (int tries = 0; tries < 50 && ann.received.isEmpty(); ++tries) {
        ann.send("Connect_ann", port); // until it listens
        ann.waitFor(1, 100);
    }
    QCOMPARE(ann.textsBefore("Connected ann"), QList<QByteArray>());
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(5000));
    QFile journal(path);
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = journal.readAll().split('\n');
    // The announcement's outcome (the suite's system bus is not there), the log's entries.
    QVERIFY2(lines.contains("<6>not announced on the network: no system bus"),
             lines.join('\n').constData());
    QVERIFY2(lines.contains("<6>Connected ann as User#1"), lines.join('\n').constData());
    for (const QByteArray &line : lines)
        QVERIFY2(line.isEmpty() || line.startsWith("<4>") || line.startsWith("<6>"),
                 line.constData());
}

QTEST_GUILESS_MAIN(tst_Relayhalld)
#include "tst_relayhalld.moc"

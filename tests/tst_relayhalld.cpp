#include "avahistandin.h"
#include "commandanswer.h"
#include "fakeport.h"
#include "handeddescriptors.h"
#include "managerstandin.h"
#include "manualclock.h"
#include "servicename.h"
#include "stallingbus.h"
#include "statelayout.h"
#include "udppeer.h"
#include "unixdatagrams.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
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
    void keepsTheRoomRulesItIsGiven();
    void stopSignalTellsEveryUserOnce_data();
    void stopSignalTellsEveryUserOnce();
    void aLogNobodyTakesCannotStopTheServer_data();
    void aLogNobodyTakesCannotStopTheServer();
    void announcedUntilStopped();
    void announcedAgainAfterTheSystemBusRestarts();
    void toldReadyOnceListeningAndStoppingAtTheStop();
    void inTheJournalEachEntryIsOneRecord();
    void takesOverAStoreTheTestFilled();
    void goesOnWithItsUsers_data();
    void goesOnWithItsUsers();
    void aSignalWhileExecutingAnewWaitsForTheNewProgram_data();
    void aSignalWhileExecutingAnewWaitsForTheNewProgram();
    void eachRequestIsServedOnce_data();
    void eachRequestIsServedOnce();
    void theCommandLineDecidesAtEveryStart_data();
    void theCommandLineDecidesAtEveryStart();
    void aReloadTheCheckRefusesLeavesTheServerServing_data();
    void aReloadTheCheckRefusesLeavesTheServerServing();
    void handedDescriptorsAreCheckedByKind_data();
    void handedDescriptorsAreCheckedByKind();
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

// Starts relayhalld under a stand-in for the service manager, handing it a socket and a state
// file as the manager hands its store at a start: at 3 and 4, named in LISTEN_FDNAMES, for the
// process that LISTEN_PID names (a shell that executes the program keeps its own).
void startHanded(QProcess &process, const QString &notifySocket, quint16 port, int socket = -1,
                 int state = -1, const QStringList &options = {},
                 const QString &program = QStringLiteral(RELAYHALLD))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notifySocket);
    if (socket >= 0) {
        environment.insert(QStringLiteral("LISTEN_FDS"), QStringLiteral("2"));
        environment.insert(QStringLiteral("LISTEN_FDNAMES"), QStringLiteral("socket:state"));
        // Out of the way of 3 and 4 first.
        const int from[2]
            = { ::fcntl(socket, F_DUPFD_CLOEXEC, 20), ::fcntl(state, F_DUPFD_CLOEXEC, 20) };
        process.setChildProcessModifier([from] {
            ::dup2(from[0], 3);
            ::dup2(from[1], 4);
        });
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("sh"),
                      QStringList { "-c", "LISTEN_PID=$$ exec \"$0\" \"$@\"", program, "--port",
                                    QString::number(port) }
                          + options);
        process.waitForStarted();
        ::close(from[0]);
        ::close(from[1]);
        return;
    }
    process.setProcessEnvironment(environment);
    process.start(program, QStringList { "--port", QString::number(port) } + options);
    process.waitForStarted();
}

// A stand-in service manager on a notify socket of its own, for the relayhalld runs it starts.
struct ManagedRuns
{
    QTemporaryDir folder;
    const QString notify = folder.filePath(QStringLiteral("notify"));
    ManagerStandIn manager { notify };

    void start(QProcess &process, quint16 port, int socket = -1, int state = -1,
               const QStringList &options = {},
               const QString &program = QStringLiteral(RELAYHALLD))
    {
        startHanded(process, notify, port, socket, state, options, program);
    }
    // Starts a run on the port, ready, with the user joined and its state handed to the manager.
    void startJoined(QProcess &process, quint16 port, UdpPeer &user, const QByteArray &nick,
                     const QStringList &options = {},
                     const QString &program = QStringLiteral(RELAYHALLD))
    {
        start(process, port, -1, -1, options, program);
        QVERIFY(manager.waitFor("READY=1"));
        user.send("Connect_" + nick, port);
        QCOMPARE(user.textsBefore("Connected " + nick + " as User#1"), QList<QByteArray>());
        QVERIFY(manager.waitFor("FDNAME=state"));
    }
};

int usersIn(int stateFile)
{
    ManualClock clock;
    relayhall::Clients clients(clock);
    relayhall::ServerSettings settings;
    const auto reading = relayhall::statelayout::read(contentsOf(stateFile), clients, settings);
    return reading.outcome == relayhall::statelayout::Reading::Read ? reading.users : -1;
}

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
    QTest::newRow("help names the room rules")
        << QStringList { "--help" } << 0 << QByteArray("--flood-limit <LINES>");
    QTest::newRow("flood limit 0")
        << QStringList { "--flood-limit", "0" } << 2 << QByteArray("--flood-limit");
    QTest::newRow("flood limit past its range")
        << QStringList { "--flood-limit", "10001" } << 2 << QByteArray("--flood-limit");
    QTest::newRow("flood limit not a number")
        << QStringList { "--flood-limit", "many" } << 2 << QByteArray("--flood-limit");
    QTest::newRow("help names the catch-up")
        << QStringList { "--help" } << 0 << QByteArray("--catch-up <LINES>");
    QTest::newRow("catch-up 0") << QStringList { "--catch-up", "0" } << 2 << QByteArray("--catch-up");
    QTest::newRow("catch-up past its range")
        << QStringList { "--catch-up", "51" } << 2 << QByteArray("from 1 to 50");
    QTest::newRow("a rule takes no value")
        << QStringList { "--members-only=yes" } << 2 << QByteArray("members-only");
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
    ann.send("ann: a line as a client sends it\r\n", daemon.port);
    QCOMPARE(bob.textsBefore("ann: a line"), QList<QByteArray>());
    bob.send("Drop_ann", daemon.port); // guarded
    QCOMPARE(ann.textsBefore("Nimbalo Server Intercepted 'Drop_ann' command!"),
             (QList<QByteArray> { "Connected bob as User#2", "ann: hi\r\nbob",
                                  "ann: a line as a client sends it\r\n" }));
    // The roster comes within five seconds.
    QCOMPARE(bob.textsBefore("User_ann;bob;", 7000),
             QList<QByteArray> { "Nimbalo Server Intercepted 'Drop_ann' command!" });

    // The log: one line an entry, the line breaks inside a chat line escaped, the one that ends
    // it the log line's own end.
    QByteArray log;
    QTRY_VERIFY((log += daemon.log()).contains(" Nimbalo Server Intercepted 'Drop_ann'"));
    QVERIFY2(log.contains(" ann: hi\\r\\nbob\n"), log.constData());
    QVERIFY2(log.contains(" ann: a line as a client sends it\n"), log.constData());
    QVERIFY2(log.contains(" Connected ann as User#1\n"), log.constData());
}

// Every room rule from the command line, as an admin starts the service: each in the log at the
// start, and each at work on what users and strangers send.
void tst_Relayhalld::keepsTheRoomRulesItIsGiven()
{
    Daemon daemon({ "--members-only", "--names-owned", "--one-nick", "--flood-limit", "2",
                    "--catch-up", "50" });
    UdpPeer ann, bob, stranger, impostor;
    ann.send("Connect_ann", daemon.port);
    QCOMPARE(ann.textsBefore("Connected ann as User#1"), QList<QByteArray>());
    bob.send("Connect_bob", daemon.port);
    QCOMPARE(bob.textsBefore("Connected bob as User#2"), QList<QByteArray>());
    QCOMPARE(ann.textsBefore("Connected bob as User#2"), QList<QByteArray>());
    // The server's own tick may send a roster at any point of this.
    const auto said = [](QList<QByteArray> texts) {
        texts.removeIf([](const QByteArray &text) { return text.startsWith("User_"); });
        return texts;
    };

    stranger.send("ann: I quit", daemon.port);
    impostor.send("Connect_ann", daemon.port);
    QCOMPARE(impostor.textsBefore("Close_"),
             QList<QByteArray> { "Could not allow you to connect.  That nick is taken." });
    bob.send("ann: I quit", daemon.port);
    QCOMPARE(said(bob.textsBefore(
                 "Not relayed: on this server a line must begin with your own nick and \": \".")),
             QList<QByteArray>());
    for (int n = 1; n <= 3; ++n)
        ann.send("ann: " + QByteArray::number(n), daemon.port);
    QCOMPARE(said(ann.textsBefore(
                 "Not relayed: on this server a user sends at most 2 lines in 5 seconds.")),
             (QList<QByteArray> { "ann: 1", "ann: 2" }));
    QCOMPARE(said(bob.textsBefore("ann: 2")), QList<QByteArray> { "ann: 1" });
    // A late joiner is told the two lines relayed, and nothing held back.
    UdpPeer carl;
    carl.send("Connect_carl", daemon.port);
    const QList<QByteArray> caught = said(carl.textsBefore("--- End of the 2 earlier lines"));
    QCOMPARE(caught.size(), 4);
    QCOMPARE(caught.first(), QByteArray("Connected carl as User#3"));
    QVERIFY2(caught[1].startsWith("--- 2 earlier lines, said from "), caught[1].constData());
    QCOMPARE(caught.mid(2), (QList<QByteArray> { "ann: 1", "ann: 2" }));

    QByteArray log;
    while (!log.contains("over the flood limit") && daemon.process.waitForReadyRead(5000))
        log += daemon.log();
    for (const QByteArray &entry :
         { QByteArray("Room rule: members only is on\n"),
           QByteArray("Room rule: names owned is on\n"),
           QByteArray("Room rule: one nick, one user is on\n"),
           QByteArray("Room rule: flood limit is 2 lines per 5 seconds\n"),
           QByteArray("Room rule: catch-up is the last 50 lines to a user who joins\n"),
           "Held back a datagram from 127.0.0.1:" + QByteArray::number(stranger.port())
               + ", which holds no slot: \u2068ann: I quit\u2069\n",
           "Refused a join from 127.0.0.1:" + QByteArray::number(impostor.port())
               + " as \u2068ann\u2069: that nick is taken\n",
           QByteArray("Held back a line from \u2068bob\u2069 (User#2): not begun with "
                      "\"\u2068bob\u2069: \"\n"),
           QByteArray("Held back a line from \u2068ann\u2069 (User#1): over the flood limit\n") })
        QVERIFY2(log.contains(entry), entry.constData());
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

// Under its unit: told ready once its socket listens (a user's first join is answered at once),
// and told stopping when the stop begins, before the users are told "Close_".
void tst_Relayhalld::toldReadyOnceListeningAndStoppingAtTheStop()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notify"));
    UnixDatagrams manager(path);
    QVERIFY(manager.isBound());
    const quint16 port = UdpPeer::freePort();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), path);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(RELAYHALLD), { "--port", QString::number(port) });
    QVERIFY(process.waitForStarted());
    QCOMPARE(manager.next(10000),
             "READY=1\nSTATUS=Listening on UDP port " + QByteArray::number(port));
    UdpPeer ann;
    ann.send("Connect_ann", port);
    QCOMPARE(ann.textsBefore("Connected ann as User#1"), QList<QByteArray>());
    ::kill(pid_t(process.processId()), SIGTERM);
    QByteArray told = manager.next();
    while (told.startsWith("FDSTORE=1")) // the socket and the users given to its store
        told = manager.next();
    QCOMPARE(told, QByteArray("STOPPING=1\nSTATUS=Telling the users Close_"));
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    ann.takeArrived();
    QCOMPARE(ann.texts(), QList<QByteArray> { "Close_" });
}

namespace {

// The fields of one record in the journal's native protocol: "NAME=value\n", or, for a value
// with line breaks, "NAME\n", its length in 64 bits (little-endian), the value and "\n".
QList<QByteArray> journalFields(const QByteArray &datagram)
{
    QList<QByteArray> fields;
    qsizetype at = 0;
    while (at < datagram.size()) {
        const qsizetype end = datagram.indexOf('\n', at);
        if (end < 0)
            return { "(unended field)" };
        const QByteArray head = datagram.mid(at, end - at);
        if (head.contains('=')) {
            fields.append(head);
            at = end + 1;
            continue;
        }
        quint64 size = 0;
        std::memcpy(&size, datagram.constData() + end + 1, sizeof size);
        fields.append(head + '=' + datagram.mid(end + 9, qsizetype(size)));
        at = end + 9 + qsizetype(size) + 1;
    }
    return fields;
}

} // namespace

// Under its unit, standard output and error are the journal's stream, which the service manager
// names in JOURNAL_STREAM: then each log entry is one record of the journal's own protocol, its
// priority a field, so that a user's line can neither be split nor choose its priority (a
// 60,000-byte line starting "<0>" would be both on the stream). The toolkit's messages, the
// program's own, stay on the stream with their priority. The journal's socket is a stand-in,
// where it always is, in a mount namespace of the test's.
void tst_Relayhalld::inTheJournalEachEntryIsOneRecord()
{
    if (QProcess::execute(QStringLiteral("unshare"),
                          { "-rm", "sh", "-c", "mount -t tmpfs none /run" })
        != 0)
        QSKIP("no user and mount namespaces here, for a stand-in journal");
    QTemporaryDir folder;
    UnixDatagrams journal(folder.filePath(QStringLiteral("journal")));
    QVERIFY(journal.isBound());
    const QString path = folder.filePath(QStringLiteral("stream"));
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
    process.start(QStringLiteral("unshare"),
                  { "-rm", "sh", "-c",
                    "mount -t tmpfs none /run && mkdir -p /run/systemd/journal"
                    " && : >/run/systemd/journal/socket"
                    " && mount --bind \"$0\" /run/systemd/journal/socket && exec \"$@\"",
                    folder.filePath(QStringLiteral("journal")), QStringLiteral(RELAYHALLD),
                    "--port", QString::number(port) });
    QVERIFY(process.waitForStarted());
    UdpPeer ann;
    for (int tries = 0; tries < 50 && ann.received.isEmpty(); ++tries) {
        ann.send("Connect_ann", port); // until it listens
        ann.waitFor(1, 100);
    }
    QCOMPARE(ann.textsBefore("Connected ann"), QList<QByteArray>());
    const QByteArray line = "ann: <0>" + QByteArray(60000 - 8 - 2, 'x') + "\r\n";
    ann.send(line, port);
    ann.send("ann: <3>\r\n<0>emergency\r\n", port);
    ann.send("ann: the last", port);
    QCOMPARE(ann.textsBefore("ann: the last").size(), 2);

    const auto record = [](const QByteArray &message) {
        return QList<QByteArray> { "MESSAGE=" + message, "PRIORITY=6",
                                   "SYSLOG_IDENTIFIER=relayhalld" };
    };
    // The announcement's outcome (the suite's system bus is not there) comes when the bus is
    // found missing, among the others: it is set apart.
    const QList<QByteArray> noBus = record("not announced on the network: no system bus");
    bool toldNoBus = false;
    QList<QList<QByteArray>> records;
    while (records.isEmpty() || records.last() != record("ann: the last")) {
        const QByteArray datagram = journal.next();
        QVERIFY2(!datagram.isEmpty(), "the journal's stand-in was given no more records");
        const QList<QByteArray> fields = journalFields(datagram);
        if (fields == noBus)
            toldNoBus = true;
        else if (!fields.first().startsWith("MESSAGE=relayhalld: the operator's console "))
            records.append(fields);
    }
    QCOMPARE(records.size(), 5);
    QVERIFY(records[0].first().startsWith("MESSAGE=Relayhall@"));
    QCOMPARE(records[1], record("Connected ann as User#1"));
    QCOMPARE(
        records[2],
        record("ann: <0>" + QByteArray(4000 - 8, 'x') + "\xe2\x80\xa6 (55998 more characters)"));
    QCOMPARE(records[3], record("ann: <3>\\r\\n<0>emergency"));

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    while (!toldNoBus) {
        const QByteArray datagram = journal.next();
        QVERIFY2(!datagram.isEmpty(), "the announcement's outcome was not recorded");
        toldNoBus = journalFields(datagram) == noBus;
    }
    QFile stream(path);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = stream.readAll().split('\n');
    // No entry on the stream: at most the toolkit's own warnings.
    for (const QByteArray &streamLine : lines)
        QVERIFY2(streamLine.isEmpty() || streamLine.startsWith("<4>"), streamLine.constData());
}

// A store the test filled, as the service manager hands it after a crash: the socket with a
// line waiting in it, and the state with two users. The line is relayed, the roster follows
// within a tick, nobody is told anything else; the stop then tells them "Close_" and empties the
// store, and the state it leaves holds nobody.
void tst_Relayhalld::takesOverAStoreTheTestFilled()
{
    ManagedRuns runs;
    ManagerStandIn &manager = runs.manager;
    QVERIFY(manager.isBound());
    UdpPeer ann, bob;
    ManualClock clock(QDateTime::currentDateTimeUtc());
    relayhall::Clients earlier(clock);
    earlier.FillSlot(1, at("127.0.0.1", ann.port()), "ann");
    earlier.FillSlot(2, at("127.0.0.1", bob.port()), "bob");
    quint16 port = 0;
    const int socket = boundServerSocket(port);
    const int state = memoryFile(relayhall::statelayout::image(earlier, {}));
    ann.send("ann: while no server ran", port);

    QProcess process;
    runs.start(process, port, socket, state);
    QCOMPARE(bob.textsBefore("ann: while no server ran", 10000), QList<QByteArray>());
    QCOMPARE(bob.textsBefore("User_ann;bob;", 7000), QList<QByteArray>());
    QCOMPARE(ann.textsBefore("User_ann;bob;"), QList<QByteArray> { "ann: while no server ran" });
    QVERIFY(manager.waitFor("READY=1"));
    QVERIFY(manager.waitFor("FDNAME=state"));
    QCOMPARE(manager.stored.keys(), (QList<QByteArray> { "socket", "state" }));
    QVERIFY2(process.readAllStandardOutput().contains("Going on from the last run with 2 users"),
             "the log tells of the users taken over");

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    manager.takeWaiting();
    QCOMPARE(manager.removed, (QList<QByteArray> { "socket", "state" }));
    QVERIFY(manager.stored.isEmpty());
    for (UdpPeer *user : { &ann, &bob }) {
        user->takeArrived();
        QCOMPARE(user->texts(), QList<QByteArray> { "Close_" });
    }
    QCOMPARE(usersIn(state), 0);
    ::close(socket);
    ::close(state);
}

void tst_Relayhalld::goesOnWithItsUsers_data()
{
    QTest::addColumn<bool>("reload");
    // kill -9, and the service manager's restart with what its store holds.
    QTest::newRow("a crash, then a start with the store") << false;
    // SIGHUP under the unit: the program executed anew in the same process.
    QTest::newRow("a reload") << true;
}

// Users joined to one run go on with the next: a line sent in between is relayed, the roster
// comes within a tick, and nobody is told "Close_" or that anyone left.
void tst_Relayhalld::goesOnWithItsUsers()
{
    QFETCH(bool, reload);
    ManagedRuns runs;
    ManagerStandIn &manager = runs.manager;
    QVERIFY(manager.isBound());
    const quint16 port = UdpPeer::freePort();
    auto first = std::make_unique<QProcess>();
    UdpPeer ann, bob;
    runs.startJoined(*first, port, ann, "ann");
    if (QTest::currentTestFailed())
        return;
    bob.send("Connect_bob", port);
    QCOMPARE(ann.textsBefore("Connected bob as User#2"), QList<QByteArray>());
    QCOMPARE(bob.textsBefore("Connected bob as User#2"), QList<QByteArray>());

    QProcess next;
    if (reload) {
        manager.messages.clear();
        ::kill(pid_t(first->processId()), SIGHUP);
        ann.send("ann: across the change", port);
        QVERIFY(manager.waitFor("RELOADING=1"));
        QVERIFY(manager.waitFor("READY=1"));
        QCOMPARE(first->state(), QProcess::Running); // the same process, the program anew
    } else {
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));
        ann.send("ann: across the change", port);
        runs.start(next, port, manager.stored.value("socket"), manager.stored.value("state"));
    }
    QCOMPARE(bob.textsBefore("ann: across the change", 10000), QList<QByteArray>());
    QCOMPARE(bob.textsBefore("User_ann;bob;", 7000), QList<QByteArray>());
    QCOMPARE(ann.textsBefore("User_ann;bob;"), QList<QByteArray> { "ann: across the change" });
    QProcess &running = reload ? *first : next;
    QVERIFY2(running.readAllStandardOutput().contains("Going on from the last run with 2 users"),
             "the log tells of the users taken over");
    ::kill(pid_t(running.processId()), SIGTERM);
    QVERIFY(running.waitForFinished(10000));
    QCOMPARE(running.exitCode(), 0);
    for (UdpPeer *user : { &ann, &bob }) {
        user->takeArrived();
        QCOMPARE(user->texts(), QList<QByteArray> { "Close_" });
    }
}

void tst_Relayhalld::aSignalWhileExecutingAnewWaitsForTheNewProgram_data()
{
    QTest::addColumn<int>("signalNumber");
    // An admin's second kill -HUP: a second reload, the users still there.
    QTest::newRow("SIGHUP") << int(SIGHUP);
    // A stop as the reload runs: every user is told, and the status is a stop's.
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// A signal sent just after the reload has begun reaches the program while it is being executed
// anew, before the new program has set its handlers: it is heard by the new program, and does
// not end the process by the signal's default, the users untold.
void tst_Relayhalld::aSignalWhileExecutingAnewWaitsForTheNewProgram()
{
    QFETCH(int, signalNumber);
    ManagedRuns runs;
    ManagerStandIn &manager = runs.manager;
    QVERIFY(manager.isBound());
    const quint16 port = UdpPeer::freePort();
    QProcess daemon;
    UdpPeer ann;
    runs.startJoined(daemon, port, ann, "ann");
    if (QTest::currentTestFailed())
        return;
    const pid_t pid = pid_t(daemon.processId());
    ::kill(pid, SIGHUP);
    // Told just before the execution: the new program is still loading as this signal comes.
    QVERIFY(manager.waitFor("RELOADING=1"));
    ::kill(pid, signalNumber);
    if (signalNumber == SIGHUP) {
        // The new program may hear it before it tells it is ready: a second reload either way.
        QVERIFY(manager.waitFor("RELOADING=1"));
        QVERIFY(manager.waitFor("READY=1"));
        QCOMPARE(daemon.state(), QProcess::Running);
        ann.send("ann: after both", port);
        QVERIFY(!ann.textsBefore("ann: after both").contains("Close_"));
        ::kill(pid, SIGTERM);
    }
    QVERIFY(daemon.waitForFinished(10000));
    QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon.exitCode(), 0);
    ann.takeArrived();
    QCOMPARE(ann.texts().count(QByteArrayLiteral("Close_")), qsizetype(1));
}

namespace {

QString signalName(int signalNumber)
{
    return signalNumber == SIGTERM ? QStringLiteral("SIGTERM")
        : signalNumber == SIGINT   ? QStringLiteral("SIGINT")
                                   : QStringLiteral("SIGHUP");
}

// Whether the user's lines are guarded: a "Color_" from another user comes intercepted.
bool guardedFor(UdpPeer &ann, UdpPeer &bob, quint16 port)
{
    bob.send("Color_ann", port);
    bob.send("bob: the sentinel", port);
    const QList<QByteArray> before = ann.textsBefore("bob: the sentinel");
    return std::any_of(before.begin(), before.end(), [](const QByteArray &text) {
        return text.startsWith("Nimbalo Server Intercepted");
    });
}

} // namespace

void tst_Relayhalld::eachRequestIsServedOnce_data()
{
    QTest::addColumn<QList<int>>("sequence");
    QTest::addColumn<int>("gapUs");
    QTest::addColumn<bool>("duringReload");
    QList<QList<int>> sequences { { SIGTERM, SIGHUP }, { SIGINT, SIGHUP }, { SIGHUP, SIGTERM } };
    QList<int> three { SIGHUP, SIGINT, SIGTERM }; // sorted, for every order
    do
        sequences.append(three);
    while (std::next_permutation(three.begin(), three.end()));
    for (const bool duringReload : { false, true }) {
        for (const int gapUs : { 300, 1000, 5000 }) {
            for (const QList<int> &sequence : std::as_const(sequences)) {
                QStringList names;
                for (const int signalNumber : sequence)
                    names.append(signalName(signalNumber));
                QTest::addRow("%s, %d us apart%s", qPrintable(names.join(u' ')), gapUs,
                              duringReload ? ", during a reload" : "")
                    << sequence << gapUs << duringReload;
            }
        }
    }
}

// Stop and reload requests close together, as an admin's kill, a shutdown and a package's
// reload meet: the first stop wins, and whatever comes after it is held to the end. Every user
// is told "Close_" once, the program ends with 0 (nothing for the service manager to restart),
// the store is left empty, and no reload is tried after the stop.
void tst_Relayhalld::eachRequestIsServedOnce()
{
    QFETCH(QList<int>, sequence);
    QFETCH(int, gapUs);
    QFETCH(bool, duringReload);
    ManagedRuns runs;
    ManagerStandIn &manager = runs.manager;
    QVERIFY(manager.isBound());
    const quint16 port = UdpPeer::freePort();
    QProcess daemon;
    UdpPeer ann;
    runs.startJoined(daemon, port, ann, "ann");
    if (QTest::currentTestFailed())
        return;
    const pid_t pid = pid_t(daemon.processId());
    if (duringReload) {
        ::kill(pid, SIGHUP);
        QVERIFY(manager.waitFor("RELOADING=1"));
    }
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        if (i > 0) {
            const timespec gap { 0, long(gapUs) * 1000 };
            ::nanosleep(&gap, nullptr);
        }
        ::kill(pid, sequence[i]);
    }
    QVERIFY(daemon.waitForFinished(15000));
    QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon.exitCode(), 0);
    ann.takeArrived();
    QCOMPARE(ann.texts(), QList<QByteArray> { "Close_" });
    manager.takeWaiting();
    QVERIFY(manager.stored.isEmpty());
    const QByteArray said = daemon.readAllStandardOutput() + daemon.readAllStandardError();
    QVERIFY2(!said.contains("could not execute"), said.constData());
}

void tst_Relayhalld::theCommandLineDecidesAtEveryStart_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("restart");
    QTest::addColumn<bool>("guarded");
    // systemctl edit, then a crash: the restart's command line is the edited one.
    QTest::newRow("--guard added for the restart") << QStringList() << QStringList { "--guard" }
                                                   << true;
    QTest::newRow("--guard taken away for the restart")
        << QStringList { "--guard" } << QStringList() << false;
    QTest::newRow("--guard kept") << QStringList { "--guard" } << QStringList { "--guard" }
                                  << true;
}

// A crash's restart takes the users from the store and its settings from its own command line,
// whatever the last run's were; the users are told nothing either way.
void tst_Relayhalld::theCommandLineDecidesAtEveryStart()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, restart);
    QFETCH(bool, guarded);
    ManagedRuns runs;
    ManagerStandIn &manager = runs.manager;
    QVERIFY(manager.isBound());
    const quint16 port = UdpPeer::freePort();
    QProcess crashed;
    UdpPeer ann, bob;
    runs.startJoined(crashed, port, ann, "ann", first);
    if (QTest::currentTestFailed())
        return;
    bob.send("Connect_bob", port);
    QCOMPARE(bob.textsBefore("Connected bob as User#2"), QList<QByteArray>());
    QCOMPARE(ann.textsBefore("Connected bob as User#2"), QList<QByteArray>());
    QCOMPARE(guardedFor(ann, bob, port), first.contains("--guard"));
    ::kill(pid_t(crashed.processId()), SIGKILL);
    QVERIFY(crashed.waitForFinished(10000));

    QProcess next;
    manager.messages.clear();
    runs.start(next, port, manager.stored.value("socket"), manager.stored.value("state"), restart);
    QVERIFY(manager.waitFor("READY=1"));
    QCOMPARE(guardedFor(ann, bob, port), guarded);
    QByteArray log;
    QTRY_VERIFY((log += next.readAllStandardOutput()).contains("Going on from the last run with 2 users"));
    ::kill(pid_t(next.processId()), SIGTERM);
    QVERIFY(next.waitForFinished(10000));
    for (UdpPeer *user : { &ann, &bob }) {
        user->takeArrived();
        QCOMPARE(user->texts().count("Close_"), 1);
    }
}

void tst_Relayhalld::aReloadTheCheckRefusesLeavesTheServerServing_data()
{
    QTest::addColumn<QByteArray>("installed"); // the program's file after the upgrade; none: gone
    QTest::newRow("a program that exits 1") << QByteArray("#!/bin/sh\nexit 1\n");
    QTest::newRow("a program that crashes") << QByteArray("#!/bin/sh\nkill -SEGV $$\n");
    QTest::newRow("a program that is gone") << QByteArray();
}

// An upgrade whose program would not start: the reload checks it first, and does not give up
// the running program. The asker (the unit's reload) fails and says so, the log says why, the
// users are told nothing and go on; a second reload is refused as the first, and a stop then
// tells every user once.
void tst_Relayhalld::aReloadTheCheckRefusesLeavesTheServerServing()
{
    QFETCH(QByteArray, installed);
    ManagedRuns runs;
    ManagerStandIn &manager = runs.manager;
    QVERIFY(manager.isBound());
    const QString program = runs.folder.filePath(QStringLiteral("relayhalld"));
    QVERIFY(QFile::copy(QStringLiteral(RELAYHALLD), program));
    const quint16 port = UdpPeer::freePort();
    QProcess daemon;
    UdpPeer ann, bob;
    runs.startJoined(daemon, port, ann, "ann", {}, program);
    if (QTest::currentTestFailed())
        return;
    bob.send("Connect_bob", port);
    QCOMPARE(bob.textsBefore("Connected bob as User#2"), QList<QByteArray>());
    QVERIFY(QFile::remove(program));
    if (!installed.isEmpty()) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(installed);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    manager.messages.clear();
    const pid_t pid = pid_t(daemon.processId());
    for (int reload = 1; reload <= 2; ++reload) {
        QProcess asker;
        asker.start(QStringLiteral(RELAYHALLD), { "--reload", QString::number(pid) });
        QVERIFY(asker.waitForFinished(30000));
        QCOMPARE(asker.exitCode(), 1);
        const QByteArray answer = asker.readAllStandardError();
        QVERIFY2(answer.contains("the reload was refused"), answer.constData());
        QVERIFY2(answer.contains("serves on"), answer.constData());
        ann.send("ann: after reload " + QByteArray::number(reload), port);
        QCOMPARE(bob.textsBefore("ann: after reload " + QByteArray::number(reload)),
                 QList<QByteArray>());
    }
    QCOMPARE(daemon.state(), QProcess::Running);
    manager.takeWaiting();
    QVERIFY(!manager.messages.join('\n').contains("RELOADING=1"));
    QVERIFY(manager.messages.join('\n').contains("the last reload was refused"));
    QByteArray log;
    QTRY_VERIFY2((log += daemon.readAllStandardOutput())
                         .count("The reload was refused, and this program serves on: ")
                     == 2,
                 log.constData());
    QVERIFY2(log.contains(program.toUtf8()), log.constData());
    ::kill(pid, SIGTERM);
    QVERIFY(daemon.waitForFinished(10000));
    QCOMPARE(daemon.exitCode(), 0);
    for (UdpPeer *user : { &ann, &bob }) {
        user->takeArrived();
        QCOMPARE(user->texts().count("Close_"), 1);
    }
}

namespace {

enum class Handing { SwappedNames, NoSocket, ReadOnlyState, SlotsNoUserHas, Connected, OtherPort };

// Starts relayhalld with these descriptors handed at 3 and up under these names.
void startWithDescriptors(QProcess &process, const QString &notifySocket, quint16 port,
                          const QList<QPair<int, QByteArray>> &handed)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notifySocket);
    environment.insert(QStringLiteral("LISTEN_FDS"), QString::number(handed.size()));
    QStringList names;
    std::vector<int> from;
    for (const auto &[fd, name] : handed) {
        names.append(QString::fromUtf8(name));
        from.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 20));
    }
    environment.insert(QStringLiteral("LISTEN_FDNAMES"), names.join(u':'));
    process.setChildProcessModifier([from] {
        for (std::size_t i = 0; i < from.size(); ++i)
            ::dup2(from[i], 3 + int(i));
    });
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("sh"), { "-c", "LISTEN_PID=$$ exec \"$0\" \"$@\"",
                                          QStringLiteral(RELAYHALLD), "--port",
                                          QString::number(port) });
    process.waitForStarted();
    for (const int fd : from)
        ::close(fd);
}

} // namespace

void tst_Relayhalld::handedDescriptorsAreCheckedByKind_data()
{
    QTest::addColumn<Handing>("handing");
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<bool>("taken"); // whether the two users go on
    QTest::newRow("the socket named state, the state named socket")
        << Handing::SwappedNames << QByteArray("named 'state' is a UDP socket: taken as the socket")
        << true;
    QTest::newRow("a socket of another kind as the socket")
        << Handing::NoSocket << QByteArray("2 users of the last run were not taken over") << false;
    QTest::newRow("a state that cannot be written")
        << Handing::ReadOnlyState << QByteArray("The state handed cannot be written") << true;
    QTest::newRow("slots no user can have")
        << Handing::SlotsNoUserHas
        << QByteArray("Not taken over from the last run: slot 3 (255.255.255.255:9000)") << true;
    QTest::newRow("a connected socket")
        << Handing::Connected << QByteArray("was connected to one peer") << true;
    QTest::newRow("a socket on another port than the command line's")
        << Handing::OtherPort << QByteArray("the command line says") << false;
}

// What the service manager hands (root or the service's own user may fill its store) is taken
// for what it is, whatever its name says, or refused and logged, with what the refusal costs.
void tst_Relayhalld::handedDescriptorsAreCheckedByKind()
{
    QFETCH(Handing, handing);
    QFETCH(QByteArray, logged);
    QFETCH(bool, taken);
    ManagedRuns runs;
    ManagerStandIn &manager = runs.manager;
    QVERIFY(manager.isBound());
    UdpPeer ann, bob, stranger;
    ManualClock clock(QDateTime::currentDateTimeUtc());
    relayhall::Clients earlier(clock);
    earlier.FillSlot(1, at("127.0.0.1", ann.port()), "ann");
    earlier.FillSlot(2, at("127.0.0.1", bob.port()), "bob");
    if (handing == Handing::SlotsNoUserHas) {
        earlier[3].IsUsed(true);
        earlier[3].destination(at("255.255.255.255", 9000));
        earlier[3].MyName("eve");
        earlier[4] = earlier[1]; // ann twice
    }
    quint16 port = 0;
    int socket = boundServerSocket(port);
    int state = memoryFile(relayhall::statelayout::image(earlier, {}));
    QList<QPair<int, QByteArray>> handed { { socket, "socket" }, { state, "state" } };
    int other = -1;
    switch (handing) {
    case Handing::SwappedNames:
        handed = { { state, "socket" }, { socket, "state" } };
        break;
    case Handing::NoSocket: {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
        ::close(pair[1]);
        other = pair[0];
        ::close(socket); // the port is free for the run to bind anew
        socket = -1;
        handed = { { other, "socket" }, { state, "state" } };
        break;
    }
    case Handing::ReadOnlyState:
        other = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(state)).constData(),
                       O_RDONLY | O_CLOEXEC);
        QVERIFY(other >= 0);
        handed = { { socket, "socket" }, { other, "state" } };
        break;
    case Handing::Connected: {
        // Bound to its port by number, as the server binds its own: a socket bound to port 0
        // loses the port the system chose when it is disconnected.
        ::close(socket);
        port = UdpPeer::freePort();
        socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        QCOMPARE(::bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local), 0);
        handed = { { socket, "socket" }, { state, "state" } };
        sockaddr_in peer {};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.sin_port = htons(stranger.port());
        QCOMPARE(::connect(socket, reinterpret_cast<const sockaddr *>(&peer), sizeof peer), 0);
        break;
    }
    case Handing::OtherPort:
        port = UdpPeer::freePort();
        break;
    case Handing::SlotsNoUserHas:
        break;
    }
    ann.send("ann: while no server ran", port);

    QProcess process;
    startWithDescriptors(process, runs.notify, port, handed);
    QVERIFY(manager.waitFor("READY=1"));
    QByteArray log;
    QTRY_VERIFY2((log += process.readAllStandardOutput()).contains(logged), log.constData());
    if (taken) {
        ann.send("ann: to the next run", port);
        QVERIFY(bob.textsBefore("ann: to the next run", 10000).size() <= 1);
        QCOMPARE(bob.textsBefore("User_ann;bob;", 7000), QList<QByteArray>());
        QVERIFY(manager.waitFor("FDNAME=state"));
        QCOMPARE(usersIn(manager.stored.value("state")), 2);
        if (handing == Handing::ReadOnlyState)
            QCOMPARE(usersIn(other), 2); // read, and left as it was
    } else {
        UdpPeer carol;
        carol.send("Connect_carol", port);
        QCOMPARE(carol.textsBefore("Connected carol as User#1"), QList<QByteArray>());
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    ann.takeArrived();
    QCOMPARE(ann.texts().count("Close_"), taken ? 1 : 0);
    for (const int fd : { socket, state, other }) {
        if (fd >= 0)
            ::close(fd);
    }
}

QTEST_GUILESS_MAIN(tst_Relayhalld)
#include "tst_relayhalld.moc"

#include "avahi.h"
#include "avahistandin.h"
#include "busgreeting.h"
#include "engineprobe.h"
#include "manualclock.h"
#include "recordingdesktop.h"
#include "serverannouncement.h"
#include "serverwindow.h"
#include "serviceannouncer.h"
#include "servicename.h"
#include "stallingbus.h"
#include "udppeer.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using discovery::ServiceAnnouncer;

// Both servers announce themselves on the network through the Avahi daemon, here a stand-in on
// a bus of the test's own: published while listening, withdrawn at the end, and again after
// the daemon's return; without a daemon, or a bus, nothing happens.
class tst_Announcer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void theNameFitsADnsLabel_data();
    void theNameFitsADnsLabel();
    void publishedAndWithdrawn();
    void aTakenNameGivesTheAlternative_data();
    void aTakenNameGivesTheAlternative();
    void publishedOnceTheDaemonRuns();
    void theDaemonVanishingAndComingBack();
    void noDaemonNoBus();
    void theBusSocketOfAnAddress_data();
    void theBusSocketOfAnAddress();
    void publishedOnceTheBusAnswers();
    void aHungBusHoldsNothingUp();
    void aBusComingAndGoingIsHeardOfWithoutPolling();
    void onlyABusThatAnswersEverythingIsConnected_data();
    void onlyABusThatAnswersEverythingIsConnected();
    void theEngineAnnouncesWhileItListens();
    void theWindowAnnouncesFromListenToClose();

private:
    std::unique_ptr<AvahiOnPrivateBus> m_network;
    // Points into m_network, so it is valid only between init and cleanup.
    AvahiStandIn *m_avahi = nullptr;
    bus::MessageBus &programBus() { return m_network->programBus(); }
};

void tst_Announcer::init()
{
    m_network = std::make_unique<AvahiOnPrivateBus>();
    // A failure here makes Qt Test skip the test function itself.
    QVERIFY2(m_network->bus.isRunning(), "dbus-daemon did not start");
    m_avahi = &m_network->avahi;
}

void tst_Announcer::cleanup()
{
    // Cleared before its owner goes, so no dangling pointer is left between tests.
    m_avahi = nullptr;
    m_network.reset();
}

void tst_Announcer::theNameFitsADnsLabel_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("name");
    QTest::newRow("short") << "vm"
                           << "Relayhall on vm";
    // "Relayhall on " takes 13 bytes, which leaves 50 of the 63 that a DNS label may have.
    QTest::newRow("exactly 63 bytes") << QString(50, u'h') << "Relayhall on " + QString(50, u'h');
    QTest::newRow("cut to 63 bytes") << QString(60, u'h') << "Relayhall on " + QString(50, u'h');
    // Two bytes each in UTF-8: 25 fit in the 50 bytes left, the 26th would not.
    QTest::newRow("cut at a character")
        << QString(30, u'\u00e9') << "Relayhall on " + QString(25, u'\u00e9');
    // Four bytes and two UTF-16 units each: 12 fit, and no half of one is left.
    const QString clef = QString::fromUtf8("\U0001D11E");
    // Twelve clefs take 48 of the 50 bytes; a thirteenth would need 52.
    QTest::newRow("cut between surrogates")
        << clef.repeated(20) << "Relayhall on " + clef.repeated(12);
}

void tst_Announcer::theNameFitsADnsLabel()
{
    QFETCH(QString, host);
    QFETCH(QString, name);
    QCOMPARE(discovery::serviceName(host), name);
}

void tst_Announcer::publishedAndWithdrawn()
{
    ServiceAnnouncer announcer(programBus(), QStringLiteral("Relayhall on vm"));
    // The spies are set up before the call they watch, so that an early signal is not missed.
    QSignalSpy published(&announcer, &ServiceAnnouncer::published);
    announcer.publish(4321);
    QVERIFY(published.wait());
    QCOMPARE(announcer.publishedName(), QStringLiteral("Relayhall on vm"));
    QCOMPARE(m_avahi->published(), QList { AvahiStandIn::relayhall("Relayhall on vm", 4321) });

    QSignalSpy withdrawn(&announcer, &ServiceAnnouncer::withdrawn);
    announcer.withdraw();
    // Checked without running the event loop: withdraw() emits the signal before it returns. The
    // daemon hears of it over the bus, which is why the next check retries.
    QCOMPARE(withdrawn.size(), 1);
    QTRY_VERIFY(m_avahi->published().isEmpty());
    QCOMPARE(announcer.publishedName(), QString());
}

void tst_Announcer::aTakenNameGivesTheAlternative_data()
{
    // The two rows reach the same result by different ways, since the clash shows up at a
    // different step of publishing.
    QTest::addColumn<bool>("onThisMachine");
    QTest::newRow("by another machine") << false; // the commit collides
    QTest::newRow("by a program here") << true; // adding it is refused
}

void tst_Announcer::aTakenNameGivesTheAlternative()
{
    QFETCH(bool, onThisMachine);
    if (onThisMachine)
        m_avahi->takeHere(QStringLiteral("Relayhall on vm"));
    else
        m_avahi->takeOnNetwork(QStringLiteral("Relayhall on vm"));
    ServiceAnnouncer announcer(programBus(), QStringLiteral("Relayhall on vm"));
    QSignalSpy published(&announcer, &ServiceAnnouncer::published);
    announcer.publish(1000);
    QVERIFY(published.wait());
    // The signal carries the name that was really published, not the one asked for.
    QCOMPARE(published.first().first().toString(), QStringLiteral("Relayhall on vm #2"));
    QCOMPARE(m_avahi->published(), QList { AvahiStandIn::relayhall("Relayhall on vm #2", 1000) });
}

void tst_Announcer::publishedOnceTheDaemonRuns()
{
    // The daemon is on the bus but not ready yet, so publish() has to be remembered until its
    // state changes.
    m_avahi->setServerState(discovery::avahi::ServerRegistering);
    ServiceAnnouncer announcer(programBus(), QStringLiteral("Relayhall on vm"));
    QSignalSpy published(&announcer, &ServiceAnnouncer::published);
    announcer.publish(1000);
    m_avahi->settle(programBus().connection());
    // Zero groups means the announcer did not even begin to publish. The check comes after
    // settle(), so that it is not made too early to mean anything.
    QCOMPARE(m_avahi->groups(), 0);
    m_avahi->setServerState(discovery::avahi::ServerRunning);
    QVERIFY(published.wait());
    QCOMPARE(m_avahi->published(), QList { AvahiStandIn::relayhall("Relayhall on vm", 1000) });

    // A daemon that takes its host name again takes the services down with it.
    QSignalSpy withdrawn(&announcer, &ServiceAnnouncer::withdrawn);
    m_avahi->setServerState(discovery::avahi::ServerCollision);
    // Here the signal comes in answer to the daemon, so the event loop has to run, unlike after a
    // call to withdraw().
    QVERIFY(withdrawn.wait());
    QTRY_VERIFY(m_avahi->published().isEmpty());
    m_avahi->setServerState(discovery::avahi::ServerRunning);
    // QSignalSpy::wait() succeeds only for an emission during the wait, so the earlier publication
    // cannot satisfy it. The announcer publishes again without a second publish().
    QVERIFY(published.wait());
    QCOMPARE(m_avahi->published(), QList { AvahiStandIn::relayhall("Relayhall on vm", 1000) });
}

void tst_Announcer::theDaemonVanishingAndComingBack()
{
    ServiceAnnouncer announcer(programBus(), QStringLiteral("Relayhall on vm"));
    QSignalSpy published(&announcer, &ServiceAnnouncer::published);
    QSignalSpy withdrawn(&announcer, &ServiceAnnouncer::withdrawn);
    announcer.publish(1000);
    QVERIFY(published.wait());

    m_avahi->stop();
    QVERIFY(withdrawn.wait());
    // With the daemon gone the name is empty again, although the request itself still stands.
    QCOMPARE(announcer.publishedName(), QString());

    m_avahi->start();
    QVERIFY(published.wait());
    // The port is still 1000, kept from the one publish() before the daemon stopped.
    QCOMPARE(m_avahi->published(), QList { AvahiStandIn::relayhall("Relayhall on vm", 1000) });
}

void tst_Announcer::noDaemonNoBus()
{
    // Stopped before the announcer exists, so it starts out with no daemon to find.
    m_avahi->stop();
    {
        // No daemon: nothing is published, and one that starts later is given the service.
        ServiceAnnouncer announcer(programBus(), QStringLiteral("Relayhall on vm"));
        QSignalSpy published(&announcer, &ServiceAnnouncer::published);
        announcer.publish(1000);
        m_avahi->start();
        QVERIFY(published.wait());
        QCOMPARE(m_avahi->published(), QList { AvahiStandIn::relayhall("Relayhall on vm", 1000) });
    }
    // No bus at all: nothing to do, and nothing fails.
    ServiceAnnouncer announcer(bus::noBus(), QStringLiteral("Relayhall on vm"));
    announcer.publish(1000);
    // Withdrawing what was never published has to be harmless too.
    announcer.withdraw();
    QCOMPARE(announcer.publishedName(), QString());
}

void tst_Announcer::theBusSocketOfAnAddress_data()
{
    using bus::LocalBusSocket;
    QTest::addColumn<QString>("address");
    // An empty optional stands for an address that names no usable local socket.
    QTest::addColumn<std::optional<LocalBusSocket>>("socket");
    QTest::newRow("the system bus")
        << "unix:path=/run/dbus/system_bus_socket"
        << std::optional(LocalBusSocket { "/run/dbus/system_bus_socket" });
    // Keys after the path, such as guid, are not part of the result.
    QTest::newRow("with a guid") << "unix:path=/tmp/dbus-x,guid=0123abcd"
                                 << std::optional(LocalBusSocket { "/tmp/dbus-x" });
    // The second member, true, marks an abstract socket, which has a name but no file.
    QTest::newRow("abstract") << "unix:abstract=/tmp/dbus-Q,guid=9"
                              << std::optional(LocalBusSocket { "/tmp/dbus-Q", true });
    // D-Bus addresses escape bytes as % and two hex digits: %20 is a space and %2c a comma, which
    // would otherwise end the value.
    QTest::newRow("escaped") << "unix:path=/tmp/a%20b%2cc"
                             << std::optional(LocalBusSocket { "/tmp/a b,c" });
    // Entries are separated by semicolons and tried in order: the tcp one is passed over, and /b
    // wins over /c.
    QTest::newRow("the first local one") << "tcp:host=localhost,port=1;unix:path=/b;unix:path=/c"
                                         << std::optional(LocalBusSocket { "/b" });
    QTest::newRow("tcp only") << "tcp:host=localhost,port=4000" << std::optional<LocalBusSocket>();
    // An empty path counts as no socket at all, not as a socket with an empty name.
    QTest::newRow("an empty path") << "unix:path=" << std::optional<LocalBusSocket>();
    QTest::newRow("nothing") << "" << std::optional<LocalBusSocket>();
    QTest::newRow("no transport") << "path=/b" << std::optional<LocalBusSocket>();
}

void tst_Announcer::theBusSocketOfAnAddress()
{
    QFETCH(QString, address);
    QFETCH(std::optional<bus::LocalBusSocket>, socket);
    QCOMPARE(bus::localBusSocket(address), socket);
}

// A bus reached by its address, as the programs reach the system bus: greeted first, then
// connected, and the announcement asked for meanwhile goes up then.
void tst_Announcer::publishedOnceTheBusAnswers()
{
    bus::MessageBus bus(m_network->bus.address());
    // Connecting needs the event loop, which has not run yet, so publish() below is called with
    // the bus still unsettled.
    QVERIFY(!bus.isSettled());
    ServiceAnnouncer announcer(bus, QStringLiteral("Relayhall on vm"));
    QSignalSpy published(&announcer, &ServiceAnnouncer::published);
    announcer.publish(1000);
    QVERIFY(published.wait());
    QVERIFY(bus.connection().isConnected());
    QCOMPARE(m_avahi->published(), QList { AvahiStandIn::relayhall("Relayhall on vm", 1000) });

    // No bus where the address points: settled, with nothing connected.
    bus::MessageBus none(QStringLiteral("unix:path=/nonexistent/bus"));
    QSignalSpy settled(&none, &bus::MessageBus::settled);
    // Settled means that the attempt is over, whether or not it succeeded; only the connection
    // tells which.
    QVERIFY(settled.wait());
    QVERIFY(!none.connection().isConnected());
}

// A bus that takes the connection and never answers: the server listens and ends as ever, and
// nothing is told of the announcement while the bus says nothing.
void tst_Announcer::aHungBusHoldsNothingUp()
{
    StallingBus hung(StallingBus::Stage::AtAuthentication);
    QVERIFY(hung.isListening());
    bus::MessageBus bus(hung.address());
    ManualClock clock;
    relayhall::RelayEngine engine(UdpPeer::freePort(), clock, TicksByHand);
    QStringList outcomes;
    const relayhall::ServerAnnouncement announcement(
        engine, bus, [&outcomes](const QString &line) { outcomes.append(line); });
    QSignalSpy listened(&engine, &relayhall::RelayEngine::listened);
    engine.listen();
    QVERIFY(listened.wait());
    QCOMPARE(listened.first().first().toBool(), true);
    QTRY_COMPARE(hung.stalled(), 1);
    snapshotOf(engine);
    QVERIFY(!bus.isSettled());
    QCOMPARE(outcomes, QStringList());
    engine.finish();
}

// A bus at a path, as the system's is: not there (nor its folder) at the start, then started,
// stopped, crashed (its socket left behind, refusing), its folder taken away and made again.
// Each change is heard of from the kernel and the connection, at every turn, and while nothing
// changes no timer runs: a program with nobody talking sleeps, with a bus or without.
void tst_Announcer::aBusComingAndGoingIsHeardOfWithoutPolling()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("run/dbus"));
    const QString socket = folder + QStringLiteral("/system_bus_socket");
    PrivateBus system(socket);
    bus::MessageBus bus(PrivateBus::addressOf(socket));
    QSignalSpy settled(&bus, &bus::MessageBus::settled);
    QVERIFY(settled.wait());
    QVERIFY(!bus.connection().isConnected());
    QVERIFY(!bus.isTimed());

    // Connected while the bus runs, and told of its end without asking.
    const auto connectedAfter = [&](const auto &change) {
        change();
        QTRY_VERIFY(bus.connection().isConnected());
        QVERIFY(!bus.isTimed());
        // One connection at a time: none is left behind on the bus, none made twice.
        const QString probe = QStringLiteral("probe");
        const QStringList names
            = system.connect(probe).interface()->registeredServiceNames().value();
        system.close(probe);
        QCOMPARE(names.filter(QRegularExpression(QStringLiteral("^:"))).size(), 2);
    };
    const auto goneAfter = [&](const auto &change) {
        const qsizetype before = settled.size();
        change();
        QTRY_COMPARE(settled.size(), before + 1);
        QVERIFY(!bus.connection().isConnected());
        // The greetings that follow a change at the socket end; then nothing runs.
        QTRY_VERIFY_WITH_TIMEOUT(!bus.isTimed(), 10000);
    };
    const auto start = [&] { QVERIFY(system.start()); };
    // A folder on the way first, then the socket's own.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("run"))));
    QVERIFY(!bus.isTimed());
    connectedAfter([&] {
        QVERIFY(QDir().mkpath(folder));
        start();
    });
    for (int round = 0; round < 3; ++round) {
        goneAfter([&] { system.stop(); });
        connectedAfter(start);
        goneAfter([&] { system.stop(PrivateBus::End::Crash); });
        QVERIFY(QFileInfo::exists(socket)); // left behind, refusing
        connectedAfter(start);
    }
    goneAfter([&] {
        system.stop();
        QVERIFY(QDir(root.filePath(QStringLiteral("run"))).removeRecursively());
    });
    connectedAfter([&] {
        QVERIFY(QDir().mkpath(folder));
        start();
    });
}

void tst_Announcer::onlyABusThatAnswersEverythingIsConnected_data()
{
    using Stage = StallingBus::Stage;
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<bool>("settles"); // as a bus that is not there; otherwise it is waited for
    QTest::newRow("silent at AUTH") << Stage::AtAuthentication << false;
    QTest::newRow("silent after AUTH") << Stage::AfterAuthentication << false;
    QTest::newRow("garbage for Hello") << Stage::GarbageAtHello << true;
    QTest::newRow("silent at the first call") << Stage::AtFirstCall << false;
    QTest::newRow("a flood without line ends") << Stage::Flood << true;
}

// The greeting goes through the whole handshake on a socket of its own: a bus that stalls at
// any step is waited for without a connection of the toolkit's, and one that answers garbage
// is no bus.
void tst_Announcer::onlyABusThatAnswersEverythingIsConnected()
{
    QFETCH(StallingBus::Stage, stage);
    QFETCH(bool, settles);
    StallingBus stalling(stage);
    QVERIFY(stalling.isListening());
    bus::MessageBus bus(stalling.address());
    QSignalSpy settled(&bus, &bus::MessageBus::settled);
    QTRY_VERIFY(stalling.stalled() >= 1);
    if (settles) {
        QTRY_COMPARE(settled.size(), 1);
        QVERIFY(!bus.connection().isConnected());
        if (stage == StallingBus::Stage::Flood) // read only as far as a line may go
            QTRY_VERIFY(stalling.floodsCutShort() >= 1);
    } else {
        QVERIFY(!bus.isSettled());
        QCOMPARE(settled.size(), 0);
    }
}

void tst_Announcer::theEngineAnnouncesWhileItListens()
{
    ManualClock clock;
    const quint16 port = UdpPeer::freePort();
    QStringList outcomes;
    const auto tell = [&outcomes](const QString &line) { outcomes.append(line); };
    {
        relayhall::RelayEngine engine(port, clock, TicksByHand);
        const relayhall::ServerAnnouncement announcement(engine, programBus(), tell);
        engine.listen();
        QTRY_COMPARE(m_avahi->published(),
                     QList { AvahiStandIn::relayhall(discovery::machineServiceName(), port) });
        // Told once, as the network knows it.
        QTRY_COMPARE(
            outcomes,
            QStringList { QStringLiteral("announced as ") + discovery::machineServiceName() });
        engine.shutdown();
        QTRY_VERIFY(m_avahi->published().isEmpty());
    }
    {
        // Port 0: the port the system chose is announced.
        relayhall::RelayEngine engine(0, clock, TicksByHand);
        const relayhall::ServerAnnouncement announcement(engine, programBus());
        engine.listen();
        QTRY_COMPARE(m_avahi->published().size(), 1);
        QVERIFY(m_avahi->published().first().port != 0);
        engine.shutdown();
        QTRY_VERIFY(m_avahi->published().isEmpty());
    }
    // A port it cannot take is not announced.
    UdpPeer holder(port);
    relayhall::RelayEngine engine(port, clock, TicksByHand);
    const relayhall::ServerAnnouncement announcement(engine, programBus());
    QSignalSpy listened(&engine, &relayhall::RelayEngine::listened);
    engine.listen();
    QVERIFY(listened.wait());
    QCOMPARE(listened.first().first().toBool(), false);
    snapshotOf(engine);
    m_avahi->settle(programBus().connection());
    QCOMPARE(m_avahi->groups(), 0);
    QVERIFY(m_avahi->published().isEmpty());
}

void tst_Announcer::theWindowAnnouncesFromListenToClose()
{
    RecordingDesktop desktop;
    ManualClock clock;
    const quint16 port = UdpPeer::freePort();
    relayhall::frmMain window(port, desktop, clock, TicksByHand, programBus());
    window.show();
    // Not before Listen.
    snapshotOf(window.engine());
    m_avahi->settle(programBus().connection());
    QCOMPARE(m_avahi->groups(), 0);
    QTest::mouseClick(window.findChild<QPushButton *>("cmdListen"), Qt::LeftButton);
    QTRY_COMPARE(m_avahi->published(),
                 QList { AvahiStandIn::relayhall(discovery::machineServiceName(), port) });
    window.close();
    QTRY_VERIFY(m_avahi->published().isEmpty());
}

// Supplies main() with the application object that the window test needs. The moc file is included
// below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(tst_Announcer)
#include "tst_announcer.moc"

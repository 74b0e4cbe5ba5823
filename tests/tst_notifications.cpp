#include "clientfixture.h"
#include "desktopnotifier.h"
#include "notificationstandin.h"

#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using notifications::DesktopNotifier;

// Wisplet left in the background: each line of another's marks the window in the taskbar, and a
// line that names the user, or the server's close, becomes a desktop notification through the
// notification service, here a stand-in on a bus of the test's own.
class tst_Notifications : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void aNotificationAsTheServiceTakesIt();
    void aBurstIsToldInAFewThatReplaceEachOther();
    void choosingItIsReported();
    void anotherServiceNumbersAfresh();
    void withoutAServiceNothingWaits_data();
    void withoutAServiceNothingWaits();
    void theChatWindowInTheBackground_data();
    void theChatWindowInTheBackground();
    void attentionIsAskedAgainAfterEachActivation();
    void aNotificationChosenBringsTheChatUp_data();
    void theRealDesktopCanWithdrawARequest();
    void aNotificationChosenBringsTheChatUp();
    void aSilentServerIsToldOncePerSilence();

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<NotificationStandIn> m_service;
    std::unique_ptr<bus::MessageBus> m_session;
    void startService(bool silent = false)
    {
        m_service = std::make_unique<NotificationStandIn>(*m_bus, silent);
    }
};

namespace {

const notifications::NotifyingProgram Wisplet { QStringLiteral("Wisplet"),
                                                QStringLiteral("org.relayhall.Wisplet"),
                                                QStringLiteral("org.relayhall.Wisplet") };

// A window that takes the activation from the chat window, as another program's would.
struct OtherWindow
{
    QWidget window;
    OtherWindow()
    {
        window.show();
        window.activateWindow();
    }
};

} // namespace

void tst_Notifications::initTestCase()
{
    // As the program names itself to the desktop.
    QCoreApplication::setApplicationName(QStringLiteral("Wisplet"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.relayhall.Wisplet"));
}

void tst_Notifications::init()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->isRunning(), "dbus-daemon did not start");
    m_session = std::make_unique<bus::MessageBus>(m_bus->connect(QStringLiteral("program")));
}

void tst_Notifications::cleanup()
{
    if (m_service)
        QCOMPARE(m_service->refused, QStringList());
    m_service.reset();
    m_session.reset();
    m_bus.reset();
}

void tst_Notifications::aNotificationAsTheServiceTakesIt()
{
    startService();
    DesktopNotifier notifier(*m_session, Wisplet, 10);
    notifier.notify(QStringLiteral("bob"), QStringLiteral("Ann, <b>lunch</b> & cake?"));
    QTRY_COMPARE(m_service->calls.size(), 1);
    const NotificationStandIn::Call call = m_service->calls.first();
    QCOMPARE(call.appName, QStringLiteral("Wisplet"));
    QCOMPARE(call.icon, QStringLiteral("org.relayhall.Wisplet"));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.relayhall.Wisplet"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.summary, QStringLiteral("bob"));
    // A service may read the body as markup: what was typed shows as typed.
    QCOMPARE(call.body, QStringLiteral("Ann, &lt;b&gt;lunch&lt;/b&gt; &amp; cake?"));
    QVERIFY(call.actions.contains(QStringLiteral("default")));
    QCOMPARE(call.timeout, -1);

    // Dismissed by the user, the next is a notification of its own.
    m_service->dismiss(call.id);
    m_service->settle(m_session->connection());
    notifier.notify(QStringLiteral("bob"), QStringLiteral("again"));
    QTRY_COMPARE(m_service->calls.size(), 2);
    QCOMPARE(m_service->calls.last().replacesId, 0u);
}

void tst_Notifications::aBurstIsToldInAFewThatReplaceEachOther()
{
    startService();
    DesktopNotifier notifier(*m_session, Wisplet, 100);
    for (int i = 1; i <= 500; ++i)
        notifier.notify(QStringLiteral("bob"), QStringLiteral("ann %1").arg(i));
    QTRY_VERIFY(!m_service->calls.isEmpty()
                && m_service->calls.last().body == QStringLiteral("ann 500"));
    QVERIFY2(m_service->calls.size() <= 3, qPrintable(QString::number(m_service->calls.size())));
    // The first opens one; the later ones replace it.
    const uint first = m_service->calls.first().id;
    for (qsizetype i = 1; i < m_service->calls.size(); ++i)
        QCOMPARE(m_service->calls.at(i).replacesId, first);
}

void tst_Notifications::choosingItIsReported()
{
    startService();
    DesktopNotifier notifier(*m_session, Wisplet);
    QSignalSpy activated(&notifier, &DesktopNotifier::activated);
    notifier.notify(QStringLiteral("bob"), QStringLiteral("ann?"));
    QTRY_COMPARE(m_service->calls.size(), 1);
    m_service->choose(m_service->calls.first().id + 1); // another program's
    m_service->choose(m_service->calls.first().id);
    QVERIFY(activated.wait());
    QCOMPARE(activated.size(), 1);
}

// The desktop's service restarted (or another desktop's took the name): the id of the open
// notification is the old service's, and may be another program's at the new one.
void tst_Notifications::anotherServiceNumbersAfresh()
{
    startService();
    DesktopNotifier notifier(*m_session, Wisplet, 10);
    notifier.notify(QStringLiteral("bob"), QStringLiteral("one"));
    QTRY_COMPARE(m_service->calls.size(), 1);
    notifier.notify(QStringLiteral("bob"), QStringLiteral("two"));
    QTRY_COMPARE(m_service->calls.size(), 2);
    QCOMPARE(m_service->calls.last().replacesId, m_service->calls.first().id);

    m_service.reset();
    startService();
    m_service->settle(m_session->connection()); // the change of owner has come before
    notifier.notify(QStringLiteral("bob"), QStringLiteral("three"));
    QTRY_COMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_service->calls.first().replacesId, 0u);
}

void tst_Notifications::withoutAServiceNothingWaits_data()
{
    QTest::addColumn<bool>("silentService");
    QTest::newRow("no service on the bus") << false;
    QTest::newRow("a service that never answers") << true;
}

// The chat goes on as without notifications: no box, no wait; the absence is told once.
void tst_Notifications::withoutAServiceNothingWaits()
{
    QFETCH(bool, silentService);
    if (silentService)
        startService(true);
    ClientFixture c(0, *m_session);
    QVERIFY(c.join("ann"));
    OtherWindow other;
    QTRY_VERIFY(!c.chat()->isActiveWindow());
    static int complaints = 0;
    complaints = 0;
    const QtMessageHandler before
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
              if (message.contains(QStringLiteral("no desktop notifications")))
                  ++complaints;
          });
    const int attentionBefore = c.desktop.attentionRequests;
    for (int i = 0; i < 3; ++i)
        c.serverSends("bob: ann?");
    c.serverSends("bob: marker");
    QTRY_VERIFY(c.chat()->transcript().text().endsWith(QStringLiteral("bob: marker\r\n")));
    if (silentService)
        QTRY_COMPARE(m_service->calls.size(), 1); // asked once, and waiting for no answer
    else
        QTRY_COMPARE(complaints, 1); // the bus's answer that nobody has the service
    qInstallMessageHandler(before);
    QVERIFY(c.desktop.boxes.isEmpty());
    QCOMPARE(c.desktop.attentionRequests - attentionBefore, 4);
}

void tst_Notifications::theChatWindowInTheBackground_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("summary"); // empty: no notification
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("attention");
    QTest::newRow("a line") << QByteArray("bob: hi all") << false << ""
                            << "" << 1;
    QTest::newRow("a mention") << QByteArray("bob: Ann, lunch?\r\n") << false << "bob"
                               << "Ann, lunch?" << 1;
    QTest::newRow("a mention by a nick in markup")
        << QByteArray("<b>bob</b> & co: ann?") << false << "&lt;b&gt;bob&lt;/b&gt; &amp; co"
        << "ann?" << 1;
    QTest::newRow("a nick inside a word") << QByteArray("bob: annette") << false << ""
                                          << "" << 1;
    QTest::newRow("my own line relayed back") << QByteArray("ann: hi ann") << false << ""
                                              << "" << 0;
    QTest::newRow("the server's welcome of my join")
        << QByteArray("Connected ann as User#1") << false << ""
        << "" << 0;
    QTest::newRow("the welcome of another ann")
        << QByteArray("Connected ann2 as User#2") << false << ""
        << "" << 1;
    QTest::newRow("another's join that names me")
        << QByteArray("Connected bob_with ann as User#3") << false << "Wisplet"
        << "Connected bob_with ann as User#3" << 1;
    QTest::newRow("a mention while I look") << QByteArray("bob: ann?") << true << ""
                                            << "" << 0;
    QTest::newRow("the server's close") << QByteArray("Close_") << false << "Wisplet"
                                        << "You were disconnected from server!" << 0;
}

void tst_Notifications::theChatWindowInTheBackground()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, active);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(int, attention);
    startService();
    ClientFixture c(0, *m_session);
    QVERIFY(c.join("ann"));
    std::unique_ptr<OtherWindow> other;
    if (active) {
        c.chat()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.chat()));
    } else {
        other = std::make_unique<OtherWindow>();
        QTRY_VERIFY(!c.chat()->isActiveWindow());
    }
    const int attentionBefore = c.desktop.attentionRequests;
    c.serverSends(line);
    c.serverSends("(marker)"); // a line that asks for attention, after the one under test
    QTRY_VERIFY(c.chat()->transcript().text().endsWith(QStringLiteral("(marker)\r\n")));
    QCOMPARE(c.desktop.attentionRequests - attentionBefore, attention + (active ? 0 : 1));
    if (summary.isEmpty()) {
        // The marker names nobody, and a notification would be on its way by now.
        m_service.reset(); // its calls are checked: none were refused
        return;
    }
    QTRY_COMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_service->calls.first().summary, summary);
    QCOMPARE(m_service->calls.first().body, body);
}

// The window manager ends the taskbar's request when the window is activated; the next line in
// the background asks again, however often the user comes and goes.
void tst_Notifications::attentionIsAskedAgainAfterEachActivation()
{
    ClientFixture c;
    QVERIFY(c.join("ann"));
    QVERIFY(QTest::qWaitForWindowActive(c.chat()));
    const int requests = c.desktop.attentionRequests;
    for (int round = 1; round <= 3; ++round) {
        const int seen = c.desktop.attentionSeenCount;
        {
            OtherWindow other;
            QTRY_VERIFY(!c.chat()->isActiveWindow());
            c.serverSends("bob: " + QByteArray::number(round));
            QTRY_COMPARE(c.desktop.attentionRequests - requests, round);
        }
        c.chat()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.chat()));
        QTRY_VERIFY(c.desktop.attentionSeenCount > seen); // the request has ended
    }
}

void tst_Notifications::aNotificationChosenBringsTheChatUp_data()
{
    QTest::addColumn<bool>("minimised");
    QTest::newRow("behind another window") << false;
    QTest::newRow("minimised") << true;
}

// The real desktop withdraws the toolkit's side of a request through a slot of the toolkit's
// own: a toolkit without it (renamed, say) fails here, not unseen in the taskbar.
void tst_Notifications::theRealDesktopCanWithdrawARequest()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("attention")));
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    OtherWindow other;
    QTRY_VERIFY(!window.isActiveWindow());
    widgets::SystemDesktop desktop;
    desktop.requestAttention(&window);
    desktop.attentionSeen(&window);
}

void tst_Notifications::aNotificationChosenBringsTheChatUp()
{
    QFETCH(bool, minimised);
    startService();
    ClientFixture c(0, *m_session);
    QVERIFY(c.join("ann"));
    OtherWindow other;
    QTRY_VERIFY(!c.chat()->isActiveWindow());
    if (minimised) {
        c.chat()->showMinimized();
        QTRY_VERIFY(c.chat()->isMinimized());
    }
    c.serverSends("bob: ann, look");
    QTRY_COMPARE(m_service->calls.size(), 1);
    m_service->choose(m_service->calls.first().id);
    QTRY_VERIFY(c.chat()->isActiveWindow());
    QVERIFY(!c.chat()->isMinimized());
    QVERIFY(c.chat()->isVisible());
}

// A server gone silent is one notification while the chat is in the background, however long
// the silence lasts, and only once no lossy link explains it (32 s); the next silence is another.
// While the user looks, the strip says it alone.
void tst_Notifications::aSilentServerIsToldOncePerSilence()
{
    startService();
    ClientFixture c(0, *m_session);
    QVERIFY(c.join("ann"));
    c.serverSends("User_ann;");
    QTRY_COMPARE(c.users(), QStringList { "ann" });
    const QString notAnswering = QStringLiteral("The server is not answering.");

    c.chat()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.chat()));
    c.clock.advance(32000);
    QCOMPARE(c.control<QLabel>("lblServerStatus")->text(),
             QStringLiteral("The server is not answering; joining again."));
    c.serverSends("User_ann;");
    QTRY_VERIFY(!c.control<QWidget>("StatusStrip")->isVisible());

    OtherWindow other;
    QTRY_VERIFY(!c.chat()->isActiveWindow());
    c.clock.advance(17000); // the strip's silence: no notification yet
    c.clock.advance(15000);
    c.clock.advance(15000);
    c.clock.advance(60000);
    // A line that names the user, the sentinel: the silence came before it, once.
    c.serverSends("bob: ann?");
    QTRY_COMPARE(m_service->calls.size(), 2);
    QCOMPARE(m_service->calls[0].summary, QStringLiteral("Wisplet"));
    QCOMPARE(m_service->calls[0].body, notAnswering);
    QCOMPARE(m_service->calls[1].body, QStringLiteral("ann?"));
    c.clock.advance(31999); // the line ended that silence; this is the next
    c.serverSends("bob: ann, still?");
    QTRY_COMPARE(m_service->calls.size(), 3);
    QCOMPARE(m_service->calls[2].body, QStringLiteral("ann, still?"));
    c.clock.advance(32000);
    QTRY_COMPARE(m_service->calls.size(), 4);
    QCOMPARE(m_service->calls[3].body, notAnswering);
}

QTEST_MAIN(tst_Notifications)
#include "tst_notifications.moc"

#include "dispatcher.h"
#include "engineprobe.h"
#include "fakeport.h"
#include "idlelimit.h"
#include "manualclock.h"
#include "recordingdesktop.h"
#include "serverwindow.h"
#include "tick.h"
#include "udppeer.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTimeZone>

#include <ctime>

#include <QTest>

using namespace relayhall;

namespace {

// A local time in March 2026, the month fixed so that rows stay short. It shares its name with the
// at(address, port) used for senders below; the arguments pick the overload.
QDateTime at(int day, int h, int m, int s = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(h, m, s));
}

} // namespace

// Users silent past the limit are told "Close_" at each tick; the operator's idle controls.
class tst_IdleLimit : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs these by name: the _data slot runs first, then its partner once per row, so
    // both must be renamed together.
    void idleLimit_data();
    void idleLimit();
    void idleMinutesWhenTheClockChanges_data();
    void idleMinutesWhenTheClockChanges();
    void idleUserGetsTheRosterFirstAndKeepsItsSlot();
    void silentUserIsClearedAtTheNextIdlePass_data();
    void silentUserIsClearedAtTheNextIdlePass();
    void idleTextRule_data();
    void idleTextRule();
    void idleControls();
    void minutesBoxFollowsTheCheckBox_data();
    void minutesBoxFollowsTheCheckBox();
};

// Minutes are counted by the clock's minute figures, not by elapsed seconds, and reaching the
// limit is enough. From 10:00:59 to 10:04:59 is 4 and stays under 5, while one second later 10:05
// less 10:00 is 5 and closes, after only 4:01 of silence.
void tst_IdleLimit::idleLimit_data()
{
    QTest::addColumn<QDateTime>("stamp");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("limitText");
    QTest::addColumn<bool>("closed");
    QTest::newRow("4:00 after 10:00:59") << at(2, 10, 0, 59) << at(2, 10, 4, 59) << "5" << false;
    QTest::newRow("first tick at 10:05:00") << at(2, 10, 0, 59) << at(2, 10, 5, 0) << "5" << true;
    QTest::newRow("23:58 to 00:02") << at(2, 23, 58) << at(3, 0, 2) << "5" << false;
    QTest::newRow("23:58 to 00:03, across midnight") << at(2, 23, 58) << at(3, 0, 3) << "5" << true;
    // With limit 0 the count is 0, and 0 reaches 0: even a user heard a second ago is told to
    // close.
    QTest::newRow("limit 0, just heard") << at(2, 10, 0, 30) << at(2, 10, 0, 31) << "0" << true;
    // 7.9 becomes 7, so exactly seven minutes are enough.
    QTest::newRow("fraction taken down") << at(2, 10, 0) << at(2, 10, 7) << "7.9" << true;
    // 47 hours are 2820 minutes. The hours alone, 10:00 to 9:00, would give -60 and never close,
    // so the date has to count.
    QTest::newRow("a day and more") << at(2, 10, 0) << at(4, 9, 0) << "99" << true;
    // Numbers beyond any whole number of minutes: never reached, or always.
    QTest::newRow("past any clock")
        << at(2, 10, 0) << at(4, 9, 0) << "99999999999999999999" << false;
    QTest::newRow("far below zero")
        << at(2, 10, 0) << at(2, 10, 0) << "-99999999999999999999" << true;
}

void tst_IdleLimit::idleLimit()
{
    QFETCH(QDateTime, stamp);
    QFETCH(QDateTime, now);
    QFETCH(QString, limitText);
    QFETCH(bool, closed);
    ManualClock clock(stamp);
    Clients clients(clock);
    clients.FillSlot(1, at("10.0.0.1", 9001), "ann");
    clock.set(now);
    FakePort port;
    ServerLog log;
    // The qualifier is needed: inside this slot the bare name idleLimit finds the slot itself, not
    // the function that parses the text.
    runTick(clients, port, log, relayhall::idleLimit(limitText));
    QCOMPARE(port.sentTo("10.0.0.1", 9001).contains("Close_"), closed);
}

void tst_IdleLimit::idleMinutesWhenTheClockChanges_data()
{
    // Instants in UTC; the test reads them as local times in Berlin, as the server's clock would
    // give them there. 2026: summer time ends 25 October at 01:00 UTC (03:00 becomes 02:00) and
    // starts 29 March at 01:00 UTC (02:00 becomes 03:00).
    const auto utc = [](int month, int day, int h, int m, int s = 0) {
        return QDateTime(QDate(2026, month, day), QTime(h, m, s), QTimeZone::utc());
    };
    QTest::addColumn<QDateTime>("stamp");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("minutes");
    QTest::newRow("autumn: 02:30 summer to 02:20 winter")
        << utc(10, 25, 0, 30) << utc(10, 25, 1, 20) << qint64(50);
    QTest::newRow("autumn: 02:10 summer to 02:20 winter")
        << utc(10, 25, 0, 10) << utc(10, 25, 1, 20) << qint64(70);
    QTest::newRow("autumn: 40 seconds over the change")
        << utc(10, 25, 0, 59, 50) << utc(10, 25, 1, 0, 30) << qint64(1);
    QTest::newRow("spring: 01:50 to 03:20 is half an hour")
        << utc(3, 29, 0, 50) << utc(3, 29, 1, 20) << qint64(30);
    QTest::newRow("midnight: 23:58 to 00:03") << utc(3, 2, 22, 58) << utc(3, 2, 23, 3) << qint64(5);
    QTest::newRow("stamp later than the clock")
        << utc(3, 2, 10, 5, 30) << utc(3, 2, 10, 0, 10) << qint64(-5);
}

void tst_IdleLimit::idleMinutesWhenTheClockChanges()
{
    QFETCH(QDateTime, stamp);
    QFETCH(QDateTime, now);
    QFETCH(qint64, minutes);
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // A failed QCOMPARE returns from the slot at once, so only a guard puts the zone back for the
    // tests that follow. A null value means TZ was unset before, which differs from set but empty;
    // tzset makes the C library read the variable again.
    const auto restore = qScopeGuard([&] {
        zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
        tzset();
    });
    QCOMPARE(idleMinutes(stamp.toLocalTime(), now.toLocalTime()), minutes);
    QCOMPARE(idleMinutes(stamp, now.toLocalTime()), minutes); // the zone changed in between
}

// At 10:06 ann has been silent for 6 minutes and bob, stamped at 10:03, for 3, so only ann passes
// the limit of 5. The whole roster goes out before the first "Close_", and that message merely
// asks: the slot stays used and nothing is logged.
void tst_IdleLimit::idleUserGetsTheRosterFirstAndKeepsItsSlot()
{
    ManualClock clock(at(2, 10, 0));
    Clients clients(clock);
    clients.FillSlot(1, at("10.0.0.1", 9001), "ann");
    clients.FillSlot(2, at("10.0.0.2", 9002), "bob");
    clock.set(at(2, 10, 3));
    clients.StampSlot(2);
    clock.set(at(2, 10, 6));
    FakePort port;
    ServerLog log;

    runTick(clients, port, log, 5);
    QCOMPARE(port.sent,
             (QList<FakePort::Sent> { { "10.0.0.1", 9001, "User_ann;bob;" },
                                      { "10.0.0.2", 9002, "User_ann;bob;" },
                                      { "10.0.0.1", 9001, "Close_" } }));
    QVERIFY(clients[1].IsUsed());
    QVERIFY(log.text().isEmpty());

    // Without a limit the idle pass is skipped.
    port.sent.clear();
    runTick(clients, port, log, std::nullopt);
    QCOMPARE(port.sentTo("10.0.0.1", 9001), (QList<QByteArray> { "User_ann;bob;" }));
    QVERIFY(clients[1].IsUsed());
}

// A client that vanished without a farewell answers no "Close_": at the next idle pass it is
// told once more and cleared as its farewell would clear it. One that answers anything keeps
// the ordinary way out.
void tst_IdleLimit::silentUserIsClearedAtTheNextIdlePass_data()
{
    QTest::addColumn<QByteArray>("answer"); // what ann's machine sends between the ticks
    QTest::addColumn<int>("fromPort");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("silent") << QByteArray() << 9001 << true;
    QTest::newRow("a chat line") << QByteArray("ann: still here") << 9001 << false;
    // The same address with another port does not count as ann's answer, so the slot is cleared as
    // if nothing had come.
    QTest::newRow("a line from another port of its machine")
        << QByteArray("-ann: hi") << 9555 << true;
}

// Two ticks five seconds apart. At 10:05 ann is 5 minutes silent and gets "Close_", while bob and
// cy have just spoken. An answer from ann's own port stamps the slot at 10:05, so the second tick
// counts 0 minutes and leaves it alone; without one, the second tick clears it.
void tst_IdleLimit::silentUserIsClearedAtTheNextIdlePass()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, fromPort);
    QFETCH(bool, cleared);
    ManualClock clock(at(2, 10, 0));
    Clients clients(clock);
    FakePort port;
    ServerLog log;
    Dispatcher dispatcher(clients, port, log);
    dispatcher.dispatch("Connect_ann", at("10.0.0.1", 9001), false);
    dispatcher.dispatch("Connect_bob", at("10.0.0.2", 9002), false);
    dispatcher.dispatch("Connect_cy", at("10.0.0.3", 9003), false);
    clock.set(at(2, 10, 5));
    dispatcher.dispatch("bob: hi", at("10.0.0.2", 9002), false);
    dispatcher.dispatch("cy: hi", at("10.0.0.3", 9003), false);
    runTick(clients, port, log, 5);
    QCOMPARE(port.sentTo("10.0.0.1", 9001).last(), "Close_");

    if (!answer.isEmpty())
        dispatcher.dispatch(answer, at("10.0.0.1", fromPort), false);
    // Emptied after the answer is dispatched, so the exact comparisons below see the second tick
    // alone and not the joins, the chat or the first "Close_".
    port.sent.clear();
    log.setText(QString());
    clock.set(at(2, 10, 5, 5));
    runTick(clients, port, log, 5);

    QCOMPARE(clients[1].IsUsed(), !cleared);
    if (cleared) {
        // The roster still names ann because it is sent before the idle pass frees the slot; the
        // leave notice follows it to the others.
        QCOMPARE(port.sentTo("10.0.0.1", 9001),
                 (QList<QByteArray> { "User_ann;bob;cy;", "Close_" }));
        for (const auto &[ip, userPort] :
             { std::pair { "10.0.0.2", 9002 }, { "10.0.0.3", 9003 } }) {
            QCOMPARE(port.sentTo(ip, userPort),
                     (QList<QByteArray> { "User_ann;bob;cy;", "ann has left the chat" }));
        }
        QCOMPARE(log.text(), QStringLiteral("\r\nann has left the chat"));
        // Nothing more goes to a cleared slot.
        port.sent.clear();
        runTick(clients, port, log, 5);
        QCOMPARE(port.sentTo("10.0.0.1", 9001), QList<QByteArray>());
    } else {
        QCOMPARE(port.sentTo("10.0.0.1", 9001), (QList<QByteArray> { "User_ann;bob;cy;" }));
        QVERIFY(log.text().isEmpty());
        // Its farewell clears it as before, and it is not cleared twice.
        dispatcher.dispatch("Bye_ann", at("10.0.0.1", 9001), false);
        QVERIFY(!clients[1].IsUsed());
        QCOMPARE(log.text().count(QStringLiteral("ann has left the chat")), 1);
    }
}

// Text that is no number falls back to "5" with the limit left on. A number whose whole part is
// zero or less becomes "0" and turns the limit off: 0.5 goes down to 0. Anything from 1 up stays
// exactly as typed, blanks included.
void tst_IdleLimit::idleTextRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("limitOff");
    QTest::newRow("letters") << "ab"
                             << "5" << false;
    QTest::newRow("empty") << ""
                           << "5" << false;
    QTest::newRow("zero") << "0"
                          << "0" << true;
    QTest::newRow("negative") << "-3"
                              << "0" << true;
    QTest::newRow("fraction below 1") << "0.5"
                                      << "0" << true;
    QTest::newRow("seven") << "7"
                           << "7" << false;
    QTest::newRow("seven with blanks") << " 7 "
                                       << " 7 " << false;
    QTest::newRow("one") << "1"
                         << "1" << false;
}

void tst_IdleLimit::idleTextRule()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(bool, limitOff);
    QCOMPARE(applyIdleTextRule(typed), (IdleText { text, limitOff }));
}

void tst_IdleLimit::idleControls()
{
    RecordingDesktop desktop;
    ManualClock clock;
    frmMain window(UdpPeer::freePort(), desktop, clock, TicksByHand);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *check = window.findChild<QCheckBox *>("chkIdle");
    auto *minutes = window.findChild<QLineEdit *>("txtIdle");

    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(check->isChecked());
    QVERIFY(minutes->isEnabled());

    minutes->setFocus();
    QTRY_COMPARE(minutes->selectedText(), QStringLiteral("5"));
    QTest::keyClicks(minutes, "x"); // replaces the selection; not a number
    QCOMPARE(minutes->text(), QStringLiteral("5"));

    minutes->selectAll();
    QTest::keyClicks(minutes, "0");
    QCOMPARE(minutes->text(), QStringLiteral("0"));
    QVERIFY(!check->isChecked());
    QVERIFY(!minutes->isEnabled());

    // Checking it again turns the limit on at zero minutes.
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(check->isChecked());
    QVERIFY(minutes->isEnabled());
    QCOMPARE(minutes->text(), QStringLiteral("0"));
}

void tst_IdleLimit::minutesBoxFollowsTheCheckBox_data()
{
    // Steps: "click" (the mouse), "space" (the keyboard), "toggle" (the accessibility toggle
    // action, as a screen reader or voice control uses it), "zero" (the idle text rule turning
    // the limit off).
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("toggle on") << QStringList { "toggle" };
    QTest::newRow("toggle on, click off") << QStringList { "toggle", "click" };
    QTest::newRow("click on, toggle off, click on") << QStringList { "click", "toggle", "click" };
    QTest::newRow("keyboard on and off") << QStringList { "space", "space" };
    QTest::newRow("rule off, toggle on") << QStringList { "click", "zero", "toggle" };
    // Traced through: on, off by the rule, on, off, and on again by the space bar.
    QTest::newRow("toggle on, rule off, click on")
        << QStringList { "toggle", "zero", "click", "toggle", "space" };
}

void tst_IdleLimit::minutesBoxFollowsTheCheckBox()
{
    QFETCH(QStringList, steps);
    RecordingDesktop desktop;
    ManualClock clock;
    frmMain window(UdpPeer::freePort(), desktop, clock, TicksByHand);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *check = window.findChild<QCheckBox *>("chkIdle");
    auto *minutes = window.findChild<QLineEdit *>("txtIdle");
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(check);
    QVERIFY(accessible && accessible->actionInterface());

    for (const QString &step : steps) {
        const bool before = check->isChecked();
        if (step == u"click") {
            QTest::mouseClick(check, Qt::LeftButton);
        } else if (step == u"space") {
            check->setFocus();
            QTest::keyClick(check, Qt::Key_Space);
        } else if (step == u"toggle") {
            accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        } else if (step == u"zero") {
            minutes->setText(QStringLiteral("0"));
        }
        QCOMPARE(check->isChecked(), step == u"zero" ? false : !before);
        QCOMPARE(minutes->isEnabled(), check->isChecked());
    }
}

// The window tests need a full widget application, which the guiless variant of this macro does
// not create.
QTEST_MAIN(tst_IdleLimit)
#include "tst_idlelimit.moc"

#include "liveserver.h"
#include "tick.h"

#include <QTest>

using namespace relayhall;

// The five-second tick: the operator's list and the roster sent to every used slot.
class tst_RosterBroadcast : public QObject
{
    Q_OBJECT
private slots:
    void tickSendsTheRosterToEveryUsedSlot();
    void tickWithNoUserSendsNothing();
    void listFollowsTheServersOwnTick();
};

void tst_RosterBroadcast::tickSendsTheRosterToEveryUsedSlot()
{
    LiveServer s;
    UdpPeer &u1 = s.join("one");
    s.join("two");
    UdpPeer &u3 = s.join("three");
    UdpPeer &u4 = s.join("four");
    s.join("five");
    s.leave(u1, "one");
    s.leave(u3, "three");
    s.leave(u4, "four");
    s.clearAll();

    s.tick();

    QTRY_COMPARE(s.listed(), (QStringList { "two", "five" }));
    for (const int i : { 1, 4 }) {
        QVERIFY(s.users[i]->waitFor(1));
        QCOMPARE(s.users[i]->texts(), (QList<QByteArray> { "User_two;five;" }));
    }
}

void tst_RosterBroadcast::tickWithNoUserSendsNothing()
{
    LiveServer s;
    UdpPeer &u = s.join("one");
    s.tickAndSettle();
    QCOMPARE(s.listed(), QStringList { "one" });
    s.leave(u, "one");
    s.tick();
    QTRY_COMPARE(s.listed(), QStringList());
    u.send("Connect_again", s.port); // its announcement is the sentinel
    QCOMPARE(u.textsBefore("Connected again"), QList<QByteArray>());
}

// The programs' own ticks, timed by the relay's thread (here a fast one): each sends the roster
// and updates the operator's list.
void tst_RosterBroadcast::listFollowsTheServersOwnTick()
{
    RecordingDesktop desktop;
    ManualClock clock;
    const quint16 port = UdpPeer::freePort();
    frmMain window(port, desktop, clock, std::chrono::milliseconds(20));
    window.cmdListen_Click();
    QTRY_VERIFY(window.isListening());
    UdpPeer ann;
    ann.send("Connect_ann", port);
    QCOMPARE(ann.textsBefore("Connected ann"), QList<QByteArray>());
    QCOMPARE(ann.textsBefore("User_ann;"), QList<QByteArray>());
    auto *list = window.findChild<QListWidget *>("lstUsers");
    QTRY_COMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("ann"));
}

QTEST_MAIN(tst_RosterBroadcast)
#include "tst_rosterbroadcast.moc"

#include "liveserver.h"
#include "rosterbroadcast.h"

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

    s.window.tmrUpdate_Timer();

    QCOMPARE(s.listed(), (QStringList { "two", "five" }));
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
    s.window.tmrUpdate_Timer();
    QCOMPARE(s.listed(), QStringList());
    u.send("Connect_again", s.port); // its announcement is the sentinel
    QCOMPARE(u.textsBefore("Connected again"), QList<QByteArray>());
}

// Nobody calls the tick here: the server's own, every five seconds, sends the roster and
// updates the operator's list.
void tst_RosterBroadcast::listFollowsTheServersOwnTick()
{
    LiveServer s;
    UdpPeer &ann = s.join("ann");
    QVERIFY(ann.waitFor(2, 8000));
    QCOMPARE(ann.texts().last(), "User_ann;");
    QTRY_COMPARE_WITH_TIMEOUT(s.listed(), QStringList { "ann" }, 8000);
}

QTEST_MAIN(tst_RosterBroadcast)
#include "tst_rosterbroadcast.moc"

#include "chatwindow.h"
#include "manualclock.h"
#include "recordingdesktop.h"
#include "scriptedrandom.h"
#include "serverfixture.h"
#include "setupdialog.h"
#include "udppeer.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// One Wisplet: its own desktop answerer and generator, joining the test's server.
struct Client
{
    RecordingDesktop desktop;
    ScriptedRandom random;
    wisplet::frmConfig setup;

    explicit Client(quint16 serverPort)
        : setup(desktop, random, serverPort)
    { }

    void join(const QString &nick, const QString &host = QStringLiteral("127.0.0.1"))
    {
        setup.findChild<QLineEdit *>("txtUser")->setText(nick);
        setup.findChild<QLineEdit *>("txtHost")->setText(host);
        setup.findChild<QLineEdit *>("txtLocal")
            ->setText(QStringLiteral("0")); // a free port, picked at the bind
        setup.show();
        QTest::mouseClick(setup.findChild<QPushButton *>("Command1"), Qt::LeftButton);
    }
    wisplet::frmMain &chat() { return setup.chatWindow(); }
    // Types the line, then Enter (whose line break goes out with it) or the Send button.
    void say(const QString &line, bool withEnter = true)
    {
        auto *message = chat().findChild<QPlainTextEdit *>("Message");
        message->setFocus();
        QTest::keyClicks(message, line);
        if (withEnter)
            QTest::keyClick(message, Qt::Key_Return);
        else
            QTest::mouseClick(chat().findChild<QPushButton *>("cmdSend"), Qt::LeftButton);
    }
    QStringList users()
    {
        QStringList names;
        auto *list = chat().findChild<QListWidget *>("lstUsers");
        for (int i = 0; i < list->count(); ++i)
            names.append(list->item(i)->text());
        return names;
    }
};

} // namespace

// The real server window and two real client windows chatting over loopback.
class tst_EndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void twoClientsChatThroughTheServer();
    void clientsHearTheServerAtTheAddressTheyUsed();
    void aStrangerCannotGiveTheServersOrders();
    void idleUsersLeaveOnceEach();
    void wispletsUnderEveryRoomRule();
};

void tst_EndToEnd::twoClientsChatThroughTheServer()
{
    ServerFixture listening;
    relayhall::frmMain &server = listening.window;
    const quint16 port = listening.port;

    Client a(port), b(port);
    a.join(QStringLiteral("ann"));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("Connected ann as User#1")));
    b.join(QStringLiteral("bob"));
    QTRY_VERIFY(b.chat().transcript().text().contains(QStringLiteral("Connected bob as User#2")));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("Connected bob as User#2")));

    a.say(QStringLiteral("hello bob"));
    const QString line = QStringLiteral("ann: hello bob\r\n\r\n"); // its own break, then the rule's
    QTRY_VERIFY(a.chat().transcript().text().endsWith(line));
    QTRY_VERIFY(b.chat().transcript().text().endsWith(line));
    QVERIFY(listening.log().text().endsWith(QStringLiteral("\r\nann: hello bob\r\n")));

    listening.tick();
    QTRY_COMPARE(a.users(), (QStringList { "ann", "bob" }));
    QTRY_COMPARE(b.users(), (QStringList { "ann", "bob" }));

    // ann drops bob (with the button: Enter's line break would make it plain text): bob says
    // goodbye, is told, and ends; the server frees his slot.
    a.say(QStringLiteral("Drop_bob"), false);
    QTRY_COMPARE(b.desktop.ends, 1);
    QCOMPARE(b.desktop.boxes.size(), 1);
    QCOMPARE(b.desktop.boxes[0].text, QStringLiteral("Disconnected from server!"));
    QVERIFY(!b.chat().isVisible());
    QTRY_VERIFY(!listening.clients()[2].IsUsed());
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("bob has left the chat")));

    // The server closes: ann is told and stays open, disconnected.
    server.close();
    QTRY_VERIFY(a.chat().bolDisconnected());
    QVERIFY(a.chat().isVisible());
    QVERIFY(a.chat().transcript().text().endsWith(
        QStringLiteral("\r\nYou were disconnected from server!\r\n")));
    QCOMPARE(a.desktop.ends, 0);
}

// Wisplets, which know nothing of the room's rules, under all of them: each hears why in a line
// of its transcript, a refused join ends as a full server's does, and nothing else changes.
void tst_EndToEnd::wispletsUnderEveryRoomRule()
{
    ServerFixture listening;
    listening.window.engine().setRules({ true, true, true, 2 });
    Client a(listening.port), b(listening.port), c(listening.port);
    a.join(QStringLiteral("ann"));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("Connected ann as User#1")));
    b.join(QStringLiteral("bob"));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("Connected bob as User#2")));

    // A second ann is refused and disconnected; its leave notice and farewell, from a source
    // without a slot, reach nobody.
    c.join(QStringLiteral("ann"));
    QTRY_VERIFY(c.chat().bolDisconnected());
    QVERIFY(c.chat().transcript().text().contains(
        QStringLiteral("Could not allow you to connect.  That nick is taken.\r\n")));
    QVERIFY(c.chat().transcript().text().endsWith(
        QStringLiteral("\r\nYou were disconnected from server!\r\n")));
    QCOMPARE(listening.clients().FindFreeSlot(), 3);

    // Three lines within five seconds: the third is held, and its sender alone is told.
    for (const char *line : { "one", "two" }) {
        a.say(QString::fromLatin1(line));
        QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("ann: %1").arg(line)));
    }
    a.say(QStringLiteral("three"));
    QTRY_VERIFY(a.chat().transcript().text().contains(
        QStringLiteral("Not relayed: on this server a user sends at most 2 lines in 5 seconds.")));
    b.say(QStringLiteral("after"));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("bob: after")));
    QTRY_VERIFY(b.chat().transcript().text().contains(QStringLiteral("bob: after")));
    const QString heard = b.chat().transcript().text();
    QVERIFY(heard.contains(QStringLiteral("ann: two")));
    QVERIFY(!heard.contains(QStringLiteral("ann: three")));
    QVERIFY(!heard.contains(QStringLiteral("Not relayed")));
    QVERIFY(!heard.contains(QStringLiteral("has left the chat")));
    QVERIFY(!a.chat().bolDisconnected());
    QVERIFY(!b.chat().bolDisconnected());
}

// A machine has many addresses (every 127.x here, the LAN's and a bridge's on a real network);
// each client hears only the one it sends to.
void tst_EndToEnd::clientsHearTheServerAtTheAddressTheyUsed()
{
    ServerFixture listening;
    relayhall::frmMain &server = listening.window;
    const quint16 port = listening.port;

    Client a(port), b(port);
    a.join(QStringLiteral("ann"), QStringLiteral("127.0.0.2"));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("Connected ann as User#1")));
    b.join(QStringLiteral("bob"));
    QTRY_VERIFY(b.chat().transcript().text().contains(QStringLiteral("Connected bob as User#2")));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("Connected bob as User#2")));

    b.say(QStringLiteral("hi ann"));
    QTRY_VERIFY(a.chat().transcript().text().endsWith(QStringLiteral("bob: hi ann\r\n\r\n")));
    a.say(QStringLiteral("hi bob"));
    QTRY_VERIFY(b.chat().transcript().text().endsWith(QStringLiteral("ann: hi bob\r\n\r\n")));

    listening.tick();
    QTRY_COMPARE(a.users(), (QStringList { "ann", "bob" }));
    QTRY_COMPARE(b.users(), (QStringList { "ann", "bob" }));

    server.close();
    QTRY_VERIFY(a.chat().bolDisconnected());
    QTRY_VERIFY(b.chat().bolDisconnected());
}

// Anyone on the network can send the server a datagram; only the server may close its users or
// tell them who is here.
void tst_EndToEnd::aStrangerCannotGiveTheServersOrders()
{
    ServerFixture listening;
    Client a(listening.port), b(listening.port);
    a.join(QStringLiteral("ann"));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("Connected ann as User#1")));
    b.join(QStringLiteral("bob"));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("Connected bob as User#2")));
    listening.tick();
    QTRY_COMPARE(a.users(), (QStringList { "ann", "bob" }));
    QTRY_COMPARE(b.users(), (QStringList { "ann", "bob" }));

    UdpPeer stranger;
    stranger.send("Close_", listening.port);
    stranger.send("User_mallory;trent;", listening.port);
    const QString last
        = QStringLiteral("Nimbalo Server Intercepted 'User_mallory;trent;' command!");
    for (Client *c : { &a, &b }) {
        QTRY_VERIFY(c->chat().transcript().text().contains(last));
        QVERIFY(c->chat().transcript().text().contains(
            QStringLiteral("Nimbalo Server Intercepted 'Close_' command!")));
        QVERIFY(!c->chat().bolDisconnected());
        QVERIFY(c->chat().isVisible());
        QCOMPARE(c->desktop.ends, 0);
        QCOMPARE(c->users(), (QStringList { "ann", "bob" }));
    }
    QVERIFY(listening.clients()[1].IsUsed());
    QVERIFY(listening.clients()[2].IsUsed());
    QVERIFY(stranger.received.isEmpty());
}

// Past the idle limit a real client answers "Close_" and leaves at once; a client that vanished
// without a farewell answers nothing and is cleared at the next tick.
void tst_EndToEnd::idleUsersLeaveOnceEach()
{
    ServerFixture listening;
    relayhall::frmMain &server = listening.window;
    QTest::mouseClick(server.findChild<QCheckBox *>("chkIdle"), Qt::LeftButton);
    Client a(listening.port), b(listening.port);
    a.join(QStringLiteral("ann"));
    QTRY_VERIFY(a.chat().transcript().text().contains(QStringLiteral("Connected ann as User#1")));
    UdpPeer ghost;
    ghost.send("Connect_ghost", listening.port);
    QVERIFY(ghost.waitFor(1));
    b.join(QStringLiteral("bob"));
    QTRY_VERIFY(b.chat().transcript().text().contains(QStringLiteral("Connected bob as User#3")));

    listening.clock.setTime(QTime(10, 6));
    b.say(QStringLiteral("still here"));
    QTRY_VERIFY(b.chat().transcript().text().contains(QStringLiteral("bob: still here")));
    ghost.textsBefore("bob: still here");
    listening.tick();
    QTRY_VERIFY(a.chat().bolDisconnected());
    QTRY_VERIFY(!listening.clients()[1].IsUsed());
    QVERIFY(listening.clients()[2].IsUsed());
    // The roster, its Close_, then ann's client's leave notice and the server's on its farewell.
    QVERIFY(ghost.waitFor(4));
    QCOMPARE(ghost.texts(),
             (QList<QByteArray> { "User_ann;ghost;bob;", "Close_", "ann has left the chat",
                                  "ann has left the chat" }));

    auto *shownLog = server.findChild<QPlainTextEdit *>("txtData");
    QTRY_VERIFY(shownLog->toPlainText().endsWith(QStringLiteral("\nann has left the chat")));
    ghost.clear();
    listening.tick();
    QTRY_VERIFY(b.chat().transcript().text().contains(QStringLiteral("ghost has left the chat")));
    QVERIFY(!listening.clients()[2].IsUsed());
    QVERIFY(listening.clients()[3].IsUsed());
    QVERIFY(listening.log().text().contains(QStringLiteral("\r\nghost has left the chat")));
    QTRY_VERIFY(shownLog->toPlainText().endsWith(
        QStringLiteral("\nghost has left the chat"))); // the operator sees it too
    QVERIFY(ghost.waitFor(2));
    QCOMPARE(ghost.texts(), (QList<QByteArray> { "User_ghost;bob;", "Close_" }));
    QCOMPARE(b.chat().transcript().text().count(QStringLiteral("ghost has left the chat")), 1);
    QCOMPARE(listening.log().text().count(QStringLiteral("ann has left the chat")), 2);
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"

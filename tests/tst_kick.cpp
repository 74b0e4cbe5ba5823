#include "liveserver.h"

#include <QTest>

using namespace relayhall;

// The operator's kick: a double-click on a name in the server's user list, or Enter on it.
class tst_Kick : public QObject
{
    Q_OBJECT
private slots:
    void kickTheLowerOfTwoWithTheSameName();
    void kickWithNoSelection();
    void kickOfAUserWhoHasLeft();
    void kickByKeyboard_data();
    void kickByKeyboard();
    void tabToTheListSelectsItsName_data();
    void tabToTheListSelectsItsName();
};

void tst_Kick::kickTheLowerOfTwoWithTheSameName()
{
    LiveServer s;
    UdpPeer &first = s.join("twin");
    UdpPeer &second = s.join("twin");
    s.tickAndSettle();
    const QString logBefore = s.log().text();

    // The second item of the list; either names the lower slot.
    s.doubleClick(s.list()->visualItemRect(s.list()->item(1)).center());

    QVERIFY(first.waitFor(1));
    QCOMPARE(first.texts(), (QList<QByteArray> { "Close_" }));
    QVERIFY(!s.clients()[1].IsUsed());
    QVERIFY(s.clients()[2].IsUsed());
    QCOMPARE(s.log().text(), logBefore); // nothing is logged
    QCOMPARE(s.listed(), (QStringList { "twin", "twin" })); // until the next tick
    s.tick(); // the roster is the sentinel
    QCOMPARE(second.textsBefore("User_"), QList<QByteArray>());
}

void tst_Kick::kickWithNoSelection()
{
    LiveServer s;
    UdpPeer &named = s.join("ann");
    UdpPeer &unnamed = s.join("");
    s.tickAndSettle();
    s.list()->clearSelection();

    // Below the last item: nothing is selected, so the empty name is looked for.
    s.doubleClick(QPoint(10, s.list()->viewport()->height() - 5));

    QVERIFY(unnamed.waitFor(1));
    QCOMPARE(unnamed.texts(), (QList<QByteArray> { "Close_" }));
    s.tick(); // the roster is the sentinel
    QCOMPARE(named.textsBefore("User_"), QList<QByteArray>());
    QVERIFY(!s.clients()[2].IsUsed());
}

void tst_Kick::kickOfAUserWhoHasLeft()
{
    LiveServer s;
    UdpPeer &ann = s.join("ann");
    s.tickAndSettle();
    s.leave(ann, "ann");

    s.doubleClick(s.list()->visualItemRect(s.list()->item(0)).center());

    QCOMPARE(s.log().text(), QStringLiteral("User was not found in MyClients!"));
    ann.send("Connect_again", s.port); // its announcement is the sentinel
    QCOMPARE(ann.textsBefore("Connected again"), QList<QByteArray>());
}

void tst_Kick::kickByKeyboard_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("hasLeft");
    QTest::newRow("Enter") << Qt::Key_Return << Qt::KeyboardModifiers() << false;
    QTest::newRow("the keypad's Enter")
        << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << false;
    QTest::newRow("Enter on a name that has left")
        << Qt::Key_Return << Qt::KeyboardModifiers() << true;
}

// As the operator does it: Tab to the list, an arrow to the second name, Enter.
void tst_Kick::kickByKeyboard()
{
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, hasLeft);
    LiveServer s;
    UdpPeer &ann = s.join("ann");
    UdpPeer &bob = s.join("bob");
    s.tickAndSettle();
    s.window.activateWindow();
    s.window.findChild<QWidget *>("txtData")->setFocus(); // Listen, pressed, is skipped
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), s.list());
    QTest::keyClick(s.list(), Qt::Key_Down);
    QTest::keyClick(s.list(), Qt::Key_Down);
    QCOMPARE(s.list()->selectedItems().first()->text(), QStringLiteral("bob"));
    if (hasLeft)
        s.leave(bob, "bob");
    const QString logBefore = s.log().text();

    QTest::keyClick(s.list(), key, modifiers);

    if (hasLeft) {
        QCOMPARE(s.log().text(), QStringLiteral("User was not found in MyClients!"));
    } else {
        QCOMPARE(bob.textsBefore("Close_"), QList<QByteArray>());
        QCOMPARE(s.log().text(), logBefore);
    }
    s.tick(); // the roster is the sentinel: ann is still there
    QCOMPARE(ann.textsBefore("User_ann;"),
             hasLeft ? QList<QByteArray> { "bob has left the chat" } : QList<QByteArray>());
}

void tst_Kick::tabToTheListSelectsItsName_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<Qt::Key>("key"); // the key that reaches the list
    QTest::addColumn<QString>("kicked");
    QTest::newRow("one user, Tab") << QStringList { "ann" } << Qt::Key_Tab << "ann";
    QTest::newRow("two users, Tab: the first")
        << QStringList { "ann", "bob" } << Qt::Key_Tab << "ann";
    QTest::newRow("one user, back from Guard Users")
        << QStringList { "ann" } << Qt::Key_Backtab << "ann";
}

// With one user the operator's recipe is Tab, Enter: the list, reached by the keyboard, has its
// name selected.
void tst_Kick::tabToTheListSelectsItsName()
{
    QFETCH(QStringList, names);
    QFETCH(Qt::Key, key);
    QFETCH(QString, kicked);
    LiveServer s;
    QList<UdpPeer *> users;
    for (const QString &name : names)
        users.append(&s.join(name.toLatin1()));
    s.tickAndSettle();
    s.window.activateWindow();
    // Listen, pressed, is skipped on the way in either direction.
    s.window.findChild<QWidget *>(key == Qt::Key_Tab ? "txtData" : "chkGuard")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), key);
    QCOMPARE(QApplication::focusWidget(), s.list());
    QCOMPARE(s.list()->selectedItems().size(), 1);
    QCOMPARE(s.list()->selectedItems().first()->text(), kicked);
    const QString logBefore = s.log().text();

    QTest::keyClick(s.list(), Qt::Key_Return);

    UdpPeer &target = *users[names.indexOf(kicked)];
    QCOMPARE(target.textsBefore("Close_"), QList<QByteArray>());
    QCOMPARE(s.log().text(), logBefore); // not "User was not found in MyClients!"
    QVERIFY(!s.clients()[names.indexOf(kicked) + 1].IsUsed());
}

QTEST_MAIN(tst_Kick)
#include "tst_kick.moc"

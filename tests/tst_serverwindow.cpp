#include "engineprobe.h"
#include "layoutcheck.h"
#include "liveserver.h"
#include "localaddress.h"
#include "logtextbox.h"
#include "manualclock.h"
#include "recordingdesktop.h"
#include "roomrulesdialog.h"
#include "serverfixture.h"
#include "serverwindow.h"
#include "twips.h"
#include "udppeer.h"

#include <QAccessible>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using relayhall::frmMain;

class tst_ServerWindow : public QObject
{
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void focusOrder();
    void startupLog();
    void listenOnAFreePort();
    void accessKeyPressesListen();
    void listenOnATakenPort();
    void shutdownClosesEveryUsedSlot();
    void caretFollowsTheEndOfTheLog();
    void usersMenuByKeyboard_data();
    void usersMenuByKeyboard();
    void roomRulesByKeyboard();
};

namespace {

// The names a screen reader reads for an accessible object's children.
QStringList accessibleChildNames(QObject *object)
{
    QStringList names;
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    if (!face)
        return names;
    for (int i = 0; i < face->childCount(); ++i) {
        if (QAccessibleInterface *child = face->child(i))
            names.append(child->text(QAccessible::Name));
    }
    return names;
}

} // namespace

// Positions and sizes are in twips. The last three columns are caption, tool tip and accessible
// name, which need not agree: txtIdle's accessible name joins the captions of chkIdle and Label1,
// which stand on either side of it, and cmdListen's leaves out the ampersand that marks the access
// key.
void tst_ServerWindow::layout_data()
{
    addLayoutColumns();
    using widgets::twipsRect;
    QTest::newRow("txtData") << "txtData" << twipsRect(0, 0, 4335, 2055) << ""
                             << "Incoming Chat data"
                             << "Incoming Chat data";
    // The list starts at 4320, 15 twips inside the right edge of txtData at 4335, so the two
    // overlap.
    QTest::newRow("lstUsers") << "lstUsers" << twipsRect(4320, 0, 1335, 2010) << ""
                              << "Connected Users"
                              << "Connected Users";
    QTest::newRow("chkGuard") << "chkGuard" << twipsRect(120, 2160, 1215, 255) << "Guard Users"
                              << "Block user commands"
                              << "Guard Users";
    QTest::newRow("chkIdle") << "chkIdle" << twipsRect(120, 2400, 975, 255) << "Idle Limit"
                             << ""
                             << "Idle Limit";
    QTest::newRow("txtIdle") << "txtIdle" << twipsRect(1080, 2400, 375, 285) << "5"
                             << ""
                             << "Idle Limit minutes";
    QTest::newRow("Label1") << "Label1" << twipsRect(1560, 2400, 615, 255) << "minutes"
                            << ""
                            << "minutes";
    QTest::newRow("cmdListen") << "cmdListen" << twipsRect(4680, 2160, 855, 495) << "&Listen"
                               << ""
                               << "Listen";
}

void tst_ServerWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, toolTip);
    QFETCH(QString, accessibleName);
    RecordingDesktop desktop;
    ManualClock clock;
    frmMain window(UdpPeer::freePort(), desktop, clock, TicksByHand);
    QCOMPARE(window.windowTitle(), QStringLiteral("Vudevi Nimbalo Server"));
    QCOMPARE(window.size(), widgets::twipsSize(5685, 2730));

    checkControl(&window, name, geometry, caption, toolTip, accessibleName);
}

void tst_ServerWindow::focusOrder()
{
    RecordingDesktop desktop;
    ManualClock clock;
    frmMain window(UdpPeer::freePort(), desktop, clock, TicksByHand);
    auto *idle = window.findChild<QLineEdit *>("txtIdle");
    QCOMPARE(idle->maxLength(), 2);
    QVERIFY(!idle->isEnabled());
    QVERIFY(!window.findChild<QCheckBox *>("chkIdle")->isChecked());
    QVERIFY(!window.findChild<QCheckBox *>("chkGuard")->isChecked());

    const QStringList order = focusChain(window.findChild<QWidget *>("txtData"), 6);
    QCOMPARE(
        order,
        (QStringList { "txtData", "cmdListen", "lstUsers", "chkGuard", "chkIdle", "txtIdle" }));
}

void tst_ServerWindow::startupLog()
{
    RecordingDesktop desktop;
    ManualClock clock;
    frmMain window(UdpPeer::freePort(), desktop, clock, TicksByHand);
    const QStringList lines = logOf(window).text().split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3);
    QVERIFY(!lines[0].isEmpty());
    QVERIFY(!lines[1].isEmpty());
    QCOMPARE(lines[2],
             QStringLiteral("Nimbalo Server: Up to 15 users may chat at one time on this "
                            "server!."));
    QVERIFY(window.findChild<QPushButton *>("cmdListen")->isEnabled());
    QVERIFY(!window.isListening());
}

void tst_ServerWindow::listenOnAFreePort()
{
    RecordingDesktop desktop;
    ManualClock clock;
    const quint16 port = UdpPeer::freePort();
    frmMain window(port, desktop, clock, TicksByHand);
    const QString before = logOf(window).text();
    auto *listen = window.findChild<QPushButton *>("cmdListen");
    QTest::mouseClick(listen, Qt::LeftButton);

    QVERIFY(!listen->isEnabled());
    QTRY_VERIFY(window.isListening());
    QCOMPARE(logOf(window).text(),
             before + QStringLiteral("\r\n\r\nRelayhall@") + net::localAddress() + u':'
                 + QString::number(port));
    QVERIFY(desktop.boxes.isEmpty());

    // It is listening: a join is announced back to its sender.
    UdpPeer ann;
    ann.send("Connect_ann", port);
    QVERIFY(ann.waitFor(1));
    QCOMPARE(ann.texts(), (QList<QByteArray> { "Connected ann as User#1" }));
}

void tst_ServerWindow::accessKeyPressesListen()
{
    RecordingDesktop desktop;
    ManualClock clock;
    frmMain window(UdpPeer::freePort(), desktop, clock, TicksByHand);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(window.windowHandle(), Qt::Key_L, Qt::AltModifier);
    QTRY_VERIFY(window.isListening()); // an access key clicks the button a moment later
    QVERIFY(!window.findChild<QPushButton *>("cmdListen")->isEnabled());
}

void tst_ServerWindow::listenOnATakenPort()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    RecordingDesktop desktop;
    ManualClock clock;
    frmMain window(holder.localPort(), desktop, clock, TicksByHand);
    window.show();
    QTest::mouseClick(window.findChild<QPushButton *>("cmdListen"), Qt::LeftButton);

    QTRY_COMPARE(desktop.boxes.size(), 2);
    const auto &first = desktop.boxes[0];
    QVERIFY2(first.text.startsWith(QStringLiteral("Error# ")), qPrintable(first.text));
    const QStringList parts = first.text.split(QStringLiteral("\r\n"));
    QCOMPARE(parts.size(), 3);
    bool numeric = false;
    parts[0].sliced(7).toInt(&numeric);
    QVERIFY(numeric);
    QCOMPARE(parts[1], QString());
    QVERIFY(!parts[2].isEmpty());
    QCOMPARE(first.icon, widgets::Desktop::Icon::Warning);
    QCOMPARE(first.title, QStringLiteral("Error"));
    QCOMPARE(desktop.boxes[1].text, QStringLiteral("Error. Aborting Program!"));
    QCOMPARE(desktop.boxes[1].icon, widgets::Desktop::Icon::Error);
    QCOMPARE(desktop.boxes[1].title, QStringLiteral("Error"));
    QCOMPARE(desktop.events.last(), QStringLiteral("end"));
    QCOMPARE(desktop.ends, 1);
    QVERIFY(!window.isVisible());
    QVERIFY(!window.log().text().contains(QStringLiteral("Relayhall@")));
}

void tst_ServerWindow::shutdownClosesEveryUsedSlot()
{
    ServerFixture server;
    frmMain &window = server.window;
    const quint16 port = server.port;

    // Eight users, in slots 1 to 8; the one in slot 3 leaves before the server closes.
    std::vector<std::unique_ptr<UdpPeer>> users;
    // Joining one at a time, each after the previous announcement has come, ties user n to slot n
    // and to users[n - 1].
    for (int n = 1; n <= 8; ++n) {
        users.push_back(std::make_unique<UdpPeer>());
        users.back()->send("Connect_u" + QByteArray::number(n), port);
        QVERIFY(users.back()->waitFor(1));
    }
    users[2]->send("Bye_u3", port);
    // Slot 8's announcement and the leave notice: the last of their bursts, so every other
    // user has had all of theirs.
    QVERIFY(users[7]->waitFor(2));
    // Joins and the leave notice are cleared away, so that what arrives from here on comes from
    // the shutdown.
    for (auto &user : users) {
        user->takeArrived();
        user->clear();
    }

    window.close();

    for (int n = 1; n <= 8; ++n) {
        if (n == 3)
            continue;
        // The slot number is the failure message, since the loop would not show which user went
        // without its datagram.
        QVERIFY2(users[n - 1]->waitFor(1), qPrintable(QString::number(n)));
        QCOMPARE(users[n - 1]->texts(), (QList<QByteArray> { "Close_" }));
        // The closing datagram comes from the port the users joined, not from a new socket.
        QCOMPARE(users[n - 1]->received.first().fromPort, port);
    }
    // The shutdown's sends went out in slot order: slot 8's has come, so one for slot 3 would
    // be here too.
    users[2]->takeArrived();
    // Reading without a wait is enough here, and a wait could only end by timing out.
    QVERIFY(users[2]->received.isEmpty());
}

void tst_ServerWindow::caretFollowsTheEndOfTheLog()
{
    ServerFixture server;
    frmMain &window = server.window;
    const QString log = logOf(window).text();
    // The log and the box are separate copies of the text; this call brings the box up to date
    // before it is checked.
    window.syncLog();
    auto *box = window.findChild<widgets::LogTextBox *>("txtData");
    QVERIFY(box->textCursor().atEnd());
    // The log separates lines with CR LF, which a text box does not give back in its plain text,
    // so the log is converted before the two are compared.
    QCOMPARE(box->toPlainText(), widgets::toDisplayText(log));
}

void tst_ServerWindow::usersMenuByKeyboard_data()
{
    QTest::addColumn<int>("key"); // 0: the menu key, which the platform turns into a menu event
    QTest::addColumn<int>("modifiers");
    QTest::newRow("menu key") << 0 << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

// The user list's menu, from the keyboard: it acts on the name the list stands on, mutes and
// unmutes it, and a screen reader reads its entries and the mute.
void tst_ServerWindow::usersMenuByKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    LiveServer server;
    UdpPeer &ann = server.join("ann");
    UdpPeer &bob = server.join("bob");
    server.tickAndSettle();
    QTRY_COMPARE(server.listed(), (QStringList { "ann", "bob" }));
    QVERIFY(QTest::qWaitForWindowActive(&server.window));
    QListWidget *list = server.list();
    for (int tab = 0; tab < 8 && !list->hasFocus(); ++tab)
        QTest::keyClick(server.window.windowHandle(), Qt::Key_Tab);
    QVERIFY(list->hasFocus());
    // A list that stands on no name yet takes the first key to stand on the first.
    QTest::keyClick(server.window.windowHandle(), Qt::Key_Home);
    QTest::keyClick(server.window.windowHandle(), Qt::Key_End); // to bob
    QCOMPARE(list->currentItem()->text(), QStringLiteral("bob"));
    QVERIFY(list->accessibleDescription().contains(QStringLiteral("menu key")));

    const auto openMenu = [&] {
        if (key == 0) {
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, list->rect().center(),
                                      list->mapToGlobal(list->rect().center()));
            QApplication::sendEvent(list, &menuKey); // the focus widget
        } else {
            QTest::keyClick(server.window.windowHandle(), Qt::Key(key),
                            Qt::KeyboardModifiers(modifiers));
        }
        QTRY_VERIFY(server.window.usersMenu() && server.window.usersMenu()->isVisible());
    };
    openMenu();
    QMenu *menu = server.window.usersMenu();
    QCOMPARE(accessibleChildNames(menu),
             (QStringList { "Drop", "Mute", QString(), "Room Rules...\tCtrl+R" }));
    QTest::keyClick(menu, Qt::Key_M);
    QCOMPARE(bob.textsBefore("The operator has muted you: your lines are not relayed."),
             QList<QByteArray>());
    QTRY_COMPARE(accessibleChildNames(list).filter(QStringLiteral("bob")),
                 QStringList { "bob, muted" });
    QCOMPARE(list->item(1)->text(), QStringLiteral("bob"));
    QVERIFY(!list->item(1)->icon().isNull());
    QVERIFY(list->item(0)->icon().isNull());
    bob.send("bob: heard?", server.port);
    ann.send("ann: sentinel", server.port);
    QCOMPARE(ann.textsBefore("ann: sentinel"), QList<QByteArray>());

    openMenu();
    menu = server.window.usersMenu();
    QCOMPARE(accessibleChildNames(menu).value(1), QStringLiteral("Unmute"));
    QTest::keyClick(menu, Qt::Key_M);
    QCOMPARE(bob.textsBefore("The operator has unmuted you: your lines are relayed again."),
             QList<QByteArray> { "ann: sentinel" });
    QTRY_COMPARE(accessibleChildNames(list).filter(QStringLiteral("bob")), QStringList { "bob" });
    QVERIFY(list->item(1)->icon().isNull());

    // Drop, on the name it stands on: bob alone is told "Close_".
    openMenu();
    menu = server.window.usersMenu();
    QTest::keyClick(menu, Qt::Key_D);
    QCOMPARE(bob.textsBefore("Close_"), QList<QByteArray>());
    QTRY_COMPARE(server.clients().FindUsedSlotByName("bob"), 0);
    QVERIFY(server.clients().FindUsedSlotByName("ann") != 0);
    const QString log = server.log().text();
    QVERIFY(log.contains(QStringLiteral("Muted \u2068bob\u2069 (User#2)")));
    QVERIFY(log.contains(QStringLiteral("Unmuted \u2068bob\u2069 (User#2)")));
}

// The room's rules from the keyboard: Ctrl+R opens them, access keys set them, Enter gives them
// to the server (one log entry a rule changed), Escape changes nothing; the window's own
// controls stay where they were.
void tst_ServerWindow::roomRulesByKeyboard()
{
    ServerFixture server;
    frmMain &window = server.window;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QRect listenAt = window.findChild<QPushButton *>("cmdListen")->geometry();
    QTest::keyClick(window.windowHandle(), Qt::Key_R, Qt::ControlModifier);
    QDialog *dialog = window.rulesDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QCOMPARE(dialog->accessibleName(), QStringLiteral("Room Rules"));
    QStringList boxes;
    for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(box);
        boxes.append(face->text(QAccessible::Name));
        QVERIFY(!face->text(QAccessible::Description).isEmpty());
        QVERIFY(!box->isChecked());
    }
    QCOMPARE(boxes,
             (QStringList { "Members only", "Names owned", "One nick, one user", "Flood limit",
                            "Catch-up" }));
    auto *lines = dialog->findChild<QSpinBox *>("txtFlood");
    QVERIFY(!lines->isEnabled());

    QTest::keyClick(dialog->windowHandle(), Qt::Key_M, Qt::AltModifier);
    QTest::keyClick(dialog->windowHandle(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(lines->isEnabled()); // an access key clicks a moment later
    QTRY_VERIFY(dialog->findChild<QCheckBox *>("chkMembersOnly")->isChecked());
    lines->setFocus();
    QTest::keyClick(dialog->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(lines, QStringLiteral("4"));
    // The catch-up at its range's edge: 50 lines, and no more.
    auto *earlier = dialog->findChild<QSpinBox *>("txtCatchUp");
    QTest::keyClick(dialog->windowHandle(), Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(earlier->isEnabled());
    earlier->setFocus();
    QTest::keyClick(dialog->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(earlier, QStringLiteral("509"));
    QCOMPARE(earlier->value(), 50);
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
    QTRY_VERIFY(!dialog->isVisible());
    QTRY_COMPARE(snapshotOf(window.engine()).rules.floodLimit, 4);
    QCOMPARE(snapshotOf(window.engine()).rules.catchUp, 50);
    QVERIFY(snapshotOf(window.engine()).rules.membersOnly);
    QVERIFY(!snapshotOf(window.engine()).rules.namesOwned);
    QStringList entries = server.log().text().split(QStringLiteral("\r\n"));
    QCOMPARE(entries.mid(entries.size() - 3),
             (QStringList { "Room rule: members only is on",
                            "Room rule: flood limit is 4 lines per 5 seconds",
                            "Room rule: catch-up is the last 50 lines to a user who joins" }));

    // Again: it shows the rules in force; Escape leaves them.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(window.windowHandle(), Qt::Key_R, Qt::ControlModifier);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QVERIFY(dialog->findChild<QCheckBox *>("chkMembersOnly")->isChecked());
    QCOMPARE(lines->value(), 4);
    QCOMPARE(earlier->value(), 50);
    QVERIFY(dialog->findChild<QCheckBox *>("chkCatchUp")->isChecked());
    QTest::keyClick(dialog->windowHandle(), Qt::Key_N, Qt::AltModifier);
    QTRY_VERIFY(dialog->findChild<QCheckBox *>("chkNamesOwned")->isChecked());
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());
    QVERIFY(!snapshotOf(window.engine()).rules.namesOwned);
    QCOMPARE(server.log().text().split(QStringLiteral("\r\n")).size(), entries.size());
    QCOMPARE(window.findChild<QPushButton *>("cmdListen")->geometry(), listenAt);
}

QTEST_MAIN(tst_ServerWindow)
#include "tst_serverwindow.moc"

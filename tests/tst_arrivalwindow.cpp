/*
 * Sends datagrams through real sockets to a joined chat window and checks the controls, the
 * recorded desktop calls and what the server receives. Each test gets its own fixture from init,
 * already joined as "ann" and with the server's record emptied. Delivery takes time, so a test
 * waits for a visible effect before it compares. Where the expected effect is none, it sends an
 * ordinary line afterwards and waits for that one, which shows that the earlier datagram has had
 * its turn.
 */
#include "clientfixture.h"

#include <QTest>

// The arrival handling wired into the real chat window, over real sockets: what each kind of
// datagram does to the controls, the desktop and the wire.
class tst_ArrivalWindow : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init before and cleanup after each test, and for each row of a table, so no
    // state passes from one to the next.
    void init();
    void cleanup();

    void shownTextStartsItsOwnLine();
    void emptyDatagramChangesNothing();
    void closeOrderTwice();
    void dropOrder();
    void colourOrder();

    void rosterReplacesTheListOnlyWhenItChanges();

    void strangersAreIgnored_data();
    void strangersAreIgnored();
    void hugeRosterWithoutSeparators();

private:
    // Held by pointer so that init can build a new fixture and cleanup can destroy it between
    // tests.
    std::unique_ptr<ClientFixture> c;
};

void tst_ArrivalWindow::init()
{
    c = std::make_unique<ClientFixture>();
    QVERIFY(c->join("ann"));
    // Drops what joining sent, so that the counts given to waitFor and the lists from texts start
    // from nothing.
    c->server.clear();
}

void tst_ArrivalWindow::cleanup()
{
    c.reset();
}

void tst_ArrivalWindow::shownTextStartsItsOwnLine()
{
    const QString before = c->chat()->transcript().text();
    c->serverSends("bob: hi\r\n");
    QVERIFY(c->waitForTranscriptChange());
    QCOMPARE(c->chat()->transcript().text(), before + QStringLiteral("bob: hi\r\n\r\n"));
    // The length is given because of the NUL. Bytes E9 and 80 show as U+00E9 and U+20AC.
    c->serverSends(QByteArray("\xE9\x80\0x", 4)); // shown in the code page, NUL included
    QVERIFY(c->waitForTranscriptChange());
    QVERIFY(c->chat()->transcript().text().endsWith(QStringLiteral("\u00E9\u20AC") + QChar(0)
                                                    + QStringLiteral("x\r\n")));
}

void tst_ArrivalWindow::emptyDatagramChangesNothing()
{
    const QString before = c->chat()->transcript().text();
    c->serverSends(QByteArray());
    // The line after it shows that the empty one was read and added nothing.
    c->serverSends("bob: marker");
    QVERIFY(c->waitForTranscriptChange());
    QCOMPARE(c->chat()->transcript().text(), before + QStringLiteral("bob: marker\r\n"));
    // The marker accounts for the one request, so the empty datagram asked for no attention.
    QCOMPARE(c->desktop.attentionRequests, 1);
}

void tst_ArrivalWindow::closeOrderTwice()
{
    const QString before = c->chat()->transcript().text();
    const QString notice = QStringLiteral("\r\nYou were disconnected from server!\r\n");
    c->serverSends("Close_");
    // An order is answered with two datagrams, and the count is cumulative: 2 after the first
    // order, 4 after the second. Waiting in between makes sure that the first has been acted on
    // before the second leaves.
    QVERIFY(c->server.waitFor(2));
    c->serverSends("Close_");
    QVERIFY(c->server.waitFor(4));
    QCOMPARE(c->server.texts(),
             (QList<QByteArray> { "ann has left the chat", "Bye_ann", "ann has left the chat",
                                  "Bye_ann" }));
    // Farewells seen at the server do not prove that the transcript is already written, so this
    // comparison is retried while events run.
    QTRY_COMPARE(c->chat()->transcript().text(), before + notice + notice);
    QVERIFY(c->chat()->bolDisconnected());
    QVERIFY(!c->sendButton()->isEnabled());
    QVERIFY(!c->control<QPushButton>("cmdConfig")->isEnabled());
    QVERIFY(!c->message()->isEnabled());
    // The box for messages is disabled but not emptied: it is left holding "Bye_".
    QCOMPARE(c->message()->toPlainText(), QStringLiteral("Bye_"));
    QVERIFY(c->chat()->isVisible());
    // Unlike a drop order, a close order leaves the window open and the program running.
    QCOMPARE(c->desktop.ends, 0);

    // Disconnected, it still shows what arrives.
    c->serverSends("bob: still here");
    QVERIFY(c->waitForTranscriptChange());
}

void tst_ArrivalWindow::dropOrder()
{
    QList<QByteArray> sentWhileBoxOpen;
    // Runs while the message box is open. The notice travels over a real socket, so it has to be
    // awaited here before the copy is taken, or the list could still be empty.
    c->desktop.whileOpen = [&](const RecordingDesktop::Box &) {
        c->server.waitFor(1);
        sentWhileBoxOpen = c->server.texts();
    };
    const QString before = c->chat()->transcript().text();
    c->serverSends("Drop_ann");
    // Ending is the last step of a drop order, so once it is recorded the box and the closing of
    // both windows lie behind it.
    QTRY_COMPARE(c->desktop.ends, 1);

    QCOMPARE(sentWhileBoxOpen, QList<QByteArray> { "ann has left the chat" });
    QCOMPARE(c->desktop.boxes.size(), 1);
    QCOMPARE(c->desktop.boxes[0].text, QStringLiteral("Disconnected from server!"));
    QCOMPARE(c->desktop.boxes[0].icon, widgets::Desktop::Icon::None);
    QCOMPARE(c->desktop.boxes[0].title, QString()); // the program's own title
    QCOMPARE(c->desktop.events, (QStringList { "box:Disconnected from server!", "end" }));
    // The second datagram, "Bye_ann", was not among those seen while the box was open; it follows
    // when the chat window closes.
    QVERIFY(c->server.waitFor(2));
    QCOMPARE(c->server.texts(), (QList<QByteArray> { "ann has left the chat", "Bye_ann" }));
    QVERIFY(!c->chat()->isVisible());
    QVERIFY(!c->setup.isVisible());
    QCOMPARE(c->chat()->transcript().text(), before); // the order itself is not shown
}

void tst_ArrivalWindow::colourOrder()
{
    c->random.script({ 0.5, 0.25, 0.0, 0.75, 0.125, 0.9999 });
    // The count so far is the baseline, so that only the reseed caused by this order is measured.
    const int reseedsBefore = c->random.reseeds;
    const QString before = c->chat()->transcript().text();
    c->serverSends("Color_ann");
    const QColor text(128, 64, 0), base(191, 32, 255); // 127.5 goes to the even 128
    auto *chat = c->control<QWidget>("Chat");
    // Only this comparison waits. The ones after it read at once, which relies on one handling
    // setting all the colours together.
    QTRY_COMPARE(chat->palette().color(QPalette::Text), text);
    QCOMPARE(chat->palette().color(QPalette::Base), base);
    for (const char *name : { "Message", "lstUsers" }) {
        auto *w = c->control<QWidget>(name);
        QCOMPARE(w->palette().color(QPalette::Text), text);
        QCOMPARE(w->palette().color(QPalette::Base), base);
    }
    QCOMPARE(c->random.reseeds, reseedsBefore + 1);
    QCOMPARE(c->chat()->transcript().text(), before);
    QCOMPARE(c->sentSoFar(), QList<QByteArray>());
}

void tst_ArrivalWindow::rosterReplacesTheListOnlyWhenItChanges()
{
    c->serverSends("User_ann;bob;");
    QTRY_COMPARE(c->users(), (QStringList { "ann", "bob" }));
    QCOMPARE(c->chat()->strUserList(), QByteArray("User_ann;bob;"));

    // An equal roster changes nothing: the list is not rebuilt.
    c->control<QListWidget>("lstUsers")->item(0)->setSelected(true);
    // The selected row is the witness: rebuilding the list would replace its items and lose the
    // selection. The marker sent next shows when this roster has been read.
    c->serverSends("User_ann;bob;");
    c->serverSends("bob: marker");
    QVERIFY(c->waitForTranscriptChange());
    QVERIFY(c->control<QListWidget>("lstUsers")->item(0)->isSelected());

    c->serverSends("User_");
    QTRY_COMPARE(c->users(), QStringList());
    QCOMPARE(c->chat()->strUserList(), QByteArray("User_"));
}

void tst_ArrivalWindow::strangersAreIgnored_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("close order") << QByteArray("Close_");
    QTest::newRow("drop order") << QByteArray("Drop_ann");
    QTest::newRow("colour order") << QByteArray("Color_ann");
    QTest::newRow("roster") << QByteArray("User_mallory;");
    QTest::newRow("text") << QByteArray("server: please send your password");
}

void tst_ArrivalWindow::strangersAreIgnored()
{
    QFETCH(QByteArray, text);
    const QString before = c->chat()->transcript().text();
    const QPalette palette = c->control<QWidget>("Chat")->palette();
    UdpPeer stranger;
    // Sent from a socket of its own to the client's port, so only the sender tells it apart from
    // the server's datagrams.
    stranger.send(text, c->localPort());
    // The server's own datagram after it shows that the stranger's was read and dropped.
    c->serverSends("bob: marker");
    QVERIFY(c->waitForTranscriptChange());
    QCOMPARE(c->chat()->transcript().text(), before + QStringLiteral("bob: marker\r\n"));
    QVERIFY(c->sendButton()->isEnabled());
    QCOMPARE(c->users(), QStringList());
    // The palette is compared whole, which would reveal a colour order that got through whatever
    // colours it drew.
    QCOMPARE(c->control<QWidget>("Chat")->palette(), palette);
    QCOMPARE(c->desktop.ends, 0);
    QCOMPARE(c->sentSoFar(), QList<QByteArray>());
}

void tst_ArrivalWindow::hugeRosterWithoutSeparators()
{
    // Fills the list first, so that its being empty at the end is a change and not the starting
    // state.
    c->serverSends("User_a;b;");
    QTRY_COMPARE(c->users(), (QStringList { "a", "b" }));
    // 5 bytes of prefix and 65000 letters make 65005, still under the 65507 that one UDP datagram
    // can carry over IPv4. With no ";" in it, the roster has no entries.
    c->serverSends("User_" + QByteArray(65000, 'x'));
    QTRY_COMPARE(c->chat()->strUserList().size(), 65005);
    QCOMPARE(c->users(), QStringList());
}

// This main creates the application object that the widgets and the event loop need.
QTEST_MAIN(tst_ArrivalWindow)
#include "tst_arrivalwindow.moc"

#include "clientfixture.h"
#include "rosterreader.h"
#include "transcript.h"
#include "udpendpoint.h"

#include <QTest>

using wisplet::readRoster;

namespace {

const QString Block = QStringLiteral(">>>  Cleared Chat buffer (64k):\r\n     Your Nick: ann\r\n"
                                     "     Your IP: ");

} // namespace

class tst_Arrival : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void shownTextStartsItsOwnLine();
    void emptyDatagramChangesNothing();
    void transcriptGuard_data();
    void transcriptGuard();
    void closeOrderTwice();
    void dropOrder();
    void arrivalsDuringTheDropBoxWaitTheirTurn();
    void colourOrder();
    void commandsForOthersAreShown_data();
    void commandsForOthersAreShown();

    void rosterEntries_data();
    void rosterEntries();
    void rosterReplacesTheListOnlyWhenItChanges();
    void chatLineFromAUserNamedUser_();

    void strangersAreIgnored_data();
    void strangersAreIgnored();

private:
    std::unique_ptr<ClientFixture> c;
};

void tst_Arrival::init()
{
    c = std::make_unique<ClientFixture>();
    QVERIFY(c->join("ann"));
    c->server.clear();
}

void tst_Arrival::cleanup()
{
    c.reset();
}

void tst_Arrival::shownTextStartsItsOwnLine()
{
    const QString before = c->chat()->transcript().text();
    c->serverSends("bob: hi\r\n");
    QVERIFY(c->waitForTranscriptChange());
    QCOMPARE(c->chat()->transcript().text(), before + QStringLiteral("bob: hi\r\n\r\n"));
    c->serverSends(QByteArray("\xE9\x80\0x", 4)); // shown in the code page, NUL included
    QVERIFY(c->waitForTranscriptChange());
    QVERIFY(c->chat()->transcript().text().endsWith(QStringLiteral("\u00E9\u20AC") + QChar(0)
                                                    + QStringLiteral("x\r\n")));
}

void tst_Arrival::emptyDatagramChangesNothing()
{
    const QString before = c->chat()->transcript().text();
    c->serverSends(QByteArray());
    // The line after it shows that the empty one was read and added nothing.
    c->serverSends("bob: marker");
    QVERIFY(c->waitForTranscriptChange());
    QCOMPARE(c->chat()->transcript().text(), before + QStringLiteral("bob: marker\r\n"));
    QCOMPARE(c->desktop.attentionRequests, 1);
}

void tst_Arrival::transcriptGuard_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("exactly 63000 stays") << 63000 << false;
    QTest::newRow("63001 is cleared") << 63001 << true;
}

void tst_Arrival::transcriptGuard()
{
    QFETCH(int, size);
    QFETCH(bool, cleared);
    // Fill the transcript to `size` characters with one shown datagram and its CR LF.
    const qsizetype have = c->chat()->transcript().text().size();
    c->serverSends(QByteArray(size - have - 2, 'x'));
    QVERIFY(c->waitForTranscriptChange());
    QCOMPARE(c->chat()->transcript().text().size(), size);
    const QString full = c->chat()->transcript().text();

    c->serverSends("bob: next");
    QVERIFY(c->waitForTranscriptChange());
    const QString expected = cleared
        ? Block + net::UdpEndpoint::LocalIP() + QStringLiteral("\r\nbob: next\r\n")
        : full + QStringLiteral("bob: next\r\n");
    QCOMPARE(c->chat()->transcript().text(), expected);
}

void tst_Arrival::closeOrderTwice()
{
    const QString before = c->chat()->transcript().text();
    const QString notice = QStringLiteral("\r\nYou were disconnected from server!\r\n");
    c->serverSends("Close_");
    QVERIFY(c->server.waitFor(2));
    c->serverSends("Close_");
    QVERIFY(c->server.waitFor(4));
    QCOMPARE(c->server.texts(),
             (QList<QByteArray> { "ann has left the chat", "Bye_ann", "ann has left the chat",
                                  "Bye_ann" }));
    QTRY_COMPARE(c->chat()->transcript().text(), before + notice + notice);
    QVERIFY(c->chat()->bolDisconnected());
    QVERIFY(!c->sendButton()->isEnabled());
    QVERIFY(!c->control<QPushButton>("cmdConfig")->isEnabled());
    QVERIFY(!c->message()->isEnabled());
    QCOMPARE(c->message()->toPlainText(), QStringLiteral("Bye_"));
    QVERIFY(c->chat()->isVisible());
    QCOMPARE(c->desktop.ends, 0);

    // Disconnected, it still shows what arrives.
    c->serverSends("bob: still here");
    QVERIFY(c->waitForTranscriptChange());
}

void tst_Arrival::dropOrder()
{
    QList<QByteArray> sentWhileBoxOpen;
    c->desktop.whileOpen = [&](const RecordingDesktop::Box &) {
        c->server.waitFor(1);
        sentWhileBoxOpen = c->server.texts();
    };
    const QString before = c->chat()->transcript().text();
    c->serverSends("Drop_ann");
    QTRY_COMPARE(c->desktop.ends, 1);

    QCOMPARE(sentWhileBoxOpen, QList<QByteArray> { "ann has left the chat" });
    QCOMPARE(c->desktop.boxes.size(), 1);
    QCOMPARE(c->desktop.boxes[0].text, QStringLiteral("Disconnected from server!"));
    QCOMPARE(c->desktop.boxes[0].icon, widgets::Desktop::Icon::None);
    QCOMPARE(c->desktop.boxes[0].title, QString()); // the program's own title
    QCOMPARE(c->desktop.events, (QStringList { "box:Disconnected from server!", "end" }));
    QVERIFY(c->server.waitFor(2));
    QCOMPARE(c->server.texts(), (QList<QByteArray> { "ann has left the chat", "Bye_ann" }));
    QVERIFY(!c->chat()->isVisible());
    QVERIFY(!c->setup.isVisible());
    QCOMPARE(c->chat()->transcript().text(), before); // the order itself is not shown
}

void tst_Arrival::arrivalsDuringTheDropBoxWaitTheirTurn()
{
    bool shownWhileOpen = true;
    c->desktop.whileOpen = [&](const RecordingDesktop::Box &) {
        // While the box is open the event loop runs and more datagrams come in.
        c->serverSends("bob: during the box");
        QTest::qWait(100);
        shownWhileOpen = c->chat()->transcript().text().contains(QStringLiteral("during"));
    };
    c->serverSends("Drop_ann");
    QTRY_COMPARE(c->desktop.ends, 1);
    QVERIFY(!shownWhileOpen);
    QTest::qWait(50);
    // The program has ended: what waited is never handled.
    QVERIFY(!c->chat()->transcript().text().contains(QStringLiteral("during")));
}

void tst_Arrival::colourOrder()
{
    c->random.script({ 0.5, 0.25, 0.0, 0.75, 0.125, 0.9999 });
    const int reseedsBefore = c->random.reseeds;
    const QString before = c->chat()->transcript().text();
    c->serverSends("Color_ann");
    const QColor text(128, 64, 0), base(191, 32, 255); // 127.5 goes to the even 128
    auto *chat = c->control<QWidget>("Chat");
    QTRY_COMPARE(chat->palette().color(QPalette::Text), text);
    QCOMPARE(chat->palette().color(QPalette::Base), base);
    for (const char *name : { "Message", "lstUsers" }) {
        auto *w = c->control<QWidget>(name);
        QCOMPARE(w->palette().color(QPalette::Text), text);
        QCOMPARE(w->palette().color(QPalette::Base), base);
    }
    QCOMPARE(c->random.reseeds, reseedsBefore + 1);
    QCOMPARE(c->chat()->transcript().text(), before);
    c->server.settle();
    QVERIFY(c->server.received.isEmpty());
}

void tst_Arrival::commandsForOthersAreShown_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("drop with a line break") << QByteArray("Drop_ann\r\n");
    QTest::newRow("drop in other case") << QByteArray("Drop_Ann");
    QTest::newRow("drop of another") << QByteArray("Drop_bob");
    QTest::newRow("colour of another") << QByteArray("Color_bob");
    QTest::newRow("close with a space") << QByteArray("Close_ ");
    QTest::newRow("roster in small letters") << QByteArray("user_ann;");
}

void tst_Arrival::commandsForOthersAreShown()
{
    QFETCH(QByteArray, text);
    const QString before = c->chat()->transcript().text();
    c->serverSends(text);
    QVERIFY(c->waitForTranscriptChange());
    QCOMPARE(c->chat()->transcript().text(),
             before + QString::fromLatin1(text) + QStringLiteral("\r\n"));
    QVERIFY(!c->chat()->bolDisconnected());
    QCOMPARE(c->desktop.ends, 0);
}

void tst_Arrival::rosterEntries_data()
{
    QTest::addColumn<QByteArray>("roster");
    QTest::addColumn<QByteArrayList>("entries");
    QTest::newRow("two nicks") << QByteArray("User_ann;bob;") << QByteArrayList { "ann", "bob" };
    QTest::newRow("alone") << QByteArray("User_") << QByteArrayList {};
    QTest::newRow("two ; in a row") << QByteArray("User_A;;B;") << QByteArrayList { "A", "", "B" };
    QTest::newRow("trailing ;;") << QByteArray("User_A;;") << QByteArrayList { "A" };
    QTest::newRow("last nick without ;") << QByteArray("User_A;B") << QByteArrayList { "A" };
    QTest::newRow("spaces kept") << QByteArray("User_ A ; B;") << QByteArrayList { " A ", " B" };
    QTest::newRow("lone ; among spaces") << QByteArray("User_A; ; ") << QByteArrayList { "A" };
    QTest::newRow("a nick with ;") << QByteArray("User_a;b;") << QByteArrayList { "a", "b" };
    QTest::newRow("empty nick") << QByteArray("User_;") << QByteArrayList {};
    QTest::newRow("empty nick then another")
        << QByteArray("User_;ann;") << QByteArrayList { "", "ann" };
    QTest::newRow("no ; at all") << QByteArray("User_x: hi") << QByteArrayList {};
    QTest::newRow("tab and line break stay")
        << QByteArray("User_\tA\r\n;") << QByteArrayList { "\tA\r\n" };
}

void tst_Arrival::rosterEntries()
{
    QFETCH(QByteArray, roster);
    QFETCH(QByteArrayList, entries);
    QCOMPARE(readRoster(roster), entries);
}

void tst_Arrival::rosterReplacesTheListOnlyWhenItChanges()
{
    c->serverSends("User_ann;bob;");
    QTRY_COMPARE(c->users(), (QStringList { "ann", "bob" }));
    QCOMPARE(c->chat()->strUserList(), QByteArray("User_ann;bob;"));

    // An equal roster changes nothing: the list is not rebuilt.
    c->control<QListWidget>("lstUsers")->item(0)->setSelected(true);
    c->serverSends("User_ann;bob;");
    c->serverSends("bob: marker");
    QVERIFY(c->waitForTranscriptChange());
    QVERIFY(c->control<QListWidget>("lstUsers")->item(0)->isSelected());

    c->serverSends("User_");
    QTRY_COMPARE(c->users(), QStringList());
    QCOMPARE(c->chat()->strUserList(), QByteArray("User_"));
}

void tst_Arrival::chatLineFromAUserNamedUser_()
{
    c->serverSends("User_ann;bob;");
    QTRY_COMPARE(c->users(), (QStringList { "ann", "bob" }));
    const QString before = c->chat()->transcript().text();
    c->serverSends("User_x: hello");
    QTRY_COMPARE(c->users(), QStringList());
    QCOMPARE(c->chat()->strUserList(), QByteArray("User_x: hello"));
    QCOMPARE(c->chat()->transcript().text(), before);
    c->serverSends("User_ann;bob;"); // the server's next roster refills it
    QTRY_COMPARE(c->users(), (QStringList { "ann", "bob" }));
}

void tst_Arrival::strangersAreIgnored_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("close order") << QByteArray("Close_");
    QTest::newRow("drop order") << QByteArray("Drop_ann");
    QTest::newRow("colour order") << QByteArray("Color_ann");
    QTest::newRow("roster") << QByteArray("User_mallory;");
    QTest::newRow("text") << QByteArray("server: please send your password");
}

void tst_Arrival::strangersAreIgnored()
{
    QFETCH(QByteArray, text);
    const QString before = c->chat()->transcript().text();
    const QPalette palette = c->control<QWidget>("Chat")->palette();
    UdpPeer stranger;
    stranger.send(text, c->localPort());
    // The server's own datagram after it shows that the stranger's was read and dropped.
    c->serverSends("bob: marker");
    QVERIFY(c->waitForTranscriptChange());
    QCOMPARE(c->chat()->transcript().text(), before + QStringLiteral("bob: marker\r\n"));
    QVERIFY(c->sendButton()->isEnabled());
    QCOMPARE(c->users(), QStringList());
    QCOMPARE(c->control<QWidget>("Chat")->palette(), palette);
    QCOMPARE(c->desktop.ends, 0);
    c->server.settle(50);
    QVERIFY(c->server.received.isEmpty());
}

QTEST_MAIN(tst_Arrival)
#include "tst_arrival.moc"

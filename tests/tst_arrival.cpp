#include "arrivalhandler.h"
#include "earlierframe.h"
#include "fakejoinport.h"
#include "fakeport.h"
#include "manualclientclock.h"
#include "mention.h"
#include "recordingview.h"
#include "rosterreader.h"
#include "scriptedrandom.h"

#include <QTest>
#include <QTimeZone>

using wisplet::readRoster;

namespace {

// The session joins this address and port, and fromServer sends from the same pair. The two must
// agree, because the handler drops what comes from another sender.
const QString Server = QStringLiteral("10.0.0.1");
constexpr int ServerPort = 1000;
// Client sets the text "Welcome" and it reads back with a line break added, so comparisons start
// from this form and not from the bare word.
const QString Welcome = QStringLiteral("Welcome\r\n");
// The nick and the address repeat the literals used in Client, so they have to change together.
const QString Block = QStringLiteral(">>>  Cleared Chat buffer (64k):\r\n     Your Nick: ann\r\n"
                                     "     Your IP: 192.168.1.20\r\n");

// The client's arrival handling joined as "ann" to the server at 10.0.0.1:1000, acting on a view
// and a port that record what it does.
struct Client
{
    RecordingView view;
    FakePort port;
    ScriptedRandom random;
    wisplet::ClientSession session { ServerPort };
    int localIpReads = 0;
    ManualClientClock clock;
    wisplet::ArrivalHandler handler { view,
                                      port,
                                      random,
                                      session,
                                      [this] {
                                          ++localIpReads;
                                          return QStringLiteral("192.168.1.20");
                                      },
                                      clock };

    Client()
    {
        session.setNick(QStringLiteral("ann"));
        FakeJoinPort endpoint;
        session.join(endpoint, *wisplet::addressWithoutLookup(Server), QStringLiteral("9000"));
        // Set directly and not through an arrival, so it leaves nothing in view.events and the
        // lists compared below begin with the first datagram.
        handler.transcript().setText(QStringLiteral("Welcome"));
    }
    void fromServer(const QByteArray &text) { handler.receive(text, at(Server, ServerPort)); }
    QString transcript() const { return handler.transcript().text(); }
    // Reduces the port's records to their data, in sending order, so that a test can compare them
    // with a plain list.
    QList<QByteArray> sent() const
    {
        QList<QByteArray> out;
        for (const FakePort::Sent &s : port.sent)
            out.append(s.data);
        return out;
    }
};

} // namespace

// What the client does with every datagram that reaches it, over the handling itself: no
// window, no socket, no waiting.
class tst_Arrival : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in this order, and runs a slot once for each row that its
    // _data partner supplies.
    void shown_data();
    void shown();
    void aLineNamesTheUser_data();
    void aLineNamesTheUser();
    void aLineAsANotificationTellsIt_data();
    void aLineAsANotificationTellsIt();
    void transcriptGuard_data();
    void transcriptGuard();
    void closeOrderTwice();
    void dropOrder();
    void arrivalsDuringTheDropBoxWaitTheirTurn();
    void colourOrder();

    void rosterEntries_data();
    void rosterEntries();
    void rosterReplacesTheListOnlyWhenItChanges();
    void chatLineFromAUserNamedUser_();

    void strangersAreIgnored_data();
    void strangersAreIgnored();
    void connectionLostIsToldOnceUntilTheServerIsHeard();
    void earlierLinesAskForNoAttention();
};

void tst_Arrival::shown_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown"); // what the transcript gains; empty: nothing at all
    QTest::addColumn<QString>("told"); // what the window hears of it beside the transcript
    // Shown text gets a CR LF whether or not it already ends in one, so this line ends with two.
    QTest::newRow("chat line with its break") << QByteArray("bob: hi\r\n") << "bob: hi\r\n\r\n"
                                              << "shown";
    // The user's own line, relayed back, asks for nothing.
    QTest::newRow("my own line") << QByteArray("ann: hi") << "ann: hi\r\n"
                                 << "";
    QTest::newRow("a line naming me") << QByteArray("bob: Ann, lunch?") << "bob: Ann, lunch?\r\n"
                                      << "shown, names me";
    QTest::newRow("my nick inside a word") << QByteArray("bob: annette") << "bob: annette\r\n"
                                           << "shown";
    // The length 4 is given because the array would otherwise end at the NUL. Bytes E9 and 80
    // become U+00E9 and U+20AC, as in Windows code page 1252.
    QTest::newRow("code page, NUL included")
        << QByteArray("\xE9\x80\0x", 4)
        << (QStringLiteral("\u00E9\u20AC") + QChar(0) + QStringLiteral("x\r\n")) << "shown";
    // An order has to match byte for byte. A trailing break, another case, another nick or an
    // extra space, as in the rows from here on, turns it into ordinary text.
    QTest::newRow("drop with a line break") << QByteArray("Drop_ann\r\n") << "Drop_ann\r\n\r\n"
                                            << "shown";
    QTest::newRow("drop in other case") << QByteArray("Drop_Ann") << "Drop_Ann\r\n"
                                        << "shown";
    QTest::newRow("drop of another") << QByteArray("Drop_bob") << "Drop_bob\r\n"
                                     << "shown";
    QTest::newRow("colour of another") << QByteArray("Color_bob") << "Color_bob\r\n"
                                       << "shown";
    QTest::newRow("close with a space") << QByteArray("Close_ ") << "Close_ \r\n"
                                        << "shown";
    QTest::newRow("roster in small letters") << QByteArray("user_ann;") << "user_ann;\r\n"
                                             << "shown";
    // Nothing is added, not even the CR LF that other text gets, and the view hears nothing.
    QTest::newRow("empty datagram") << QByteArray() << QString() << "";
}

void tst_Arrival::shown()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    QFETCH(QString, told);
    Client c;
    c.fromServer(text);
    QCOMPARE(c.transcript(), Welcome + shown);
    QStringList events;
    // An empty column stands for no event, so it is left out of the list. "bob: Ann, lunch?"
    // expects "transcript" and then "shown, names me", while the user's own line expects
    // "transcript" alone.
    if (!shown.isEmpty())
        events << "transcript";
    if (!told.isEmpty())
        events << told;
    QCOMPARE(c.view.events, events);
    QVERIFY(c.port.sent.isEmpty());
    QVERIFY(!c.handler.bolDisconnected());
    QCOMPARE(c.localIpReads, 0); // the address is read only to clear the transcript
}

// A nick counts only where it stands as a word of its own, compared without regard to case.
void tst_Arrival::aLineNamesTheUser_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<bool>("names");
    QTest::newRow("in another case") << "bob: Ann, lunch?"
                                     << "ann" << true;
    QTest::newRow("in capitals") << "bob: hi ANN"
                                 << "ann" << true;
    QTest::newRow("the whole line") << "ann"
                                    << "ann" << true;
    QTest::newRow("between signs") << "bob: @ann!"
                                   << "ann" << true;
    QTest::newRow("inside a longer word") << "bob: annette"
                                          << "ann" << false;
    // Both places where the nick occurs touch another letter, so neither counts.
    QTest::newRow("twice run together") << "bob: annann"
                                        << "ann" << false;
    // The underscore counts as part of a word, so "ann" is not found in "ann_2".
    QTest::newRow("another's nick") << "ann_2: hi"
                                    << "ann" << false;
    // The first hit, inside "annette", fails. The search has to go on to the second instead of
    // giving up there.
    QTest::newRow("a later one stands alone") << "bob: annette and ann"
                                              << "ann" << true;
    QTest::newRow("beyond ASCII") << "bob: Zo\u00cb?"
                                  << "zo\u00eb" << true;
    // The nick itself begins and ends with signs, so the test must look at the characters around
    // it. A plain word boundary would not be found between the space and "[".
    QTest::newRow("a nick of signs") << "bob: hi [x]!"
                                     << "[x]" << true;
    QTest::newRow("not there") << "bob: hi"
                               << "ann" << false;
    // An empty text can be found at any position, so the empty nick needs its own answer, which is
    // no.
    QTest::newRow("the empty nick") << "bob: hi"
                                    << "" << false;
}

void tst_Arrival::aLineNamesTheUser()
{
    QFETCH(QString, line);
    QFETCH(QString, nick);
    QFETCH(bool, names);
    QCOMPARE(wisplet::namesUser(line, nick), names);
}

// The part before ": " becomes the sender and the rest the message, tidied to fit on one line.
void tst_Arrival::aLineAsANotificationTellsIt_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("said");
    QTest::newRow("a chat line") << "bob: Ann, lunch?\r\n"
                                 << "bob"
                                 << "Ann, lunch?";
    QTest::newRow("no separator") << "Connected ann as User#1"
                                  << ""
                                  << "Connected ann as User#1";
    // CR LF inside the message becomes one space, not two. At the end, as in the first row, it
    // vanishes.
    QTest::newRow("line breaks inside") << "bob: one\r\ntwo"
                                        << "bob"
                                        << "one two";
    // Control characters go from the sender as well as the message: 1B, 7F and also 9D from the
    // upper range. The printable "[31m" that followed one of them stays.
    QTest::newRow("controls") << QStringLiteral("b\x1bob: a\x1b[31mb\u009dc\x7f") << "bob"
                              << "a[31mbc";
    // A long message is cut to NoticeLength - 1 characters and an ellipsis, so the result is
    // exactly NoticeLength long.
    QTest::newRow("long") << "bob: " + QString(400, u'x') << "bob"
                          << QString(wisplet::NoticeLength - 1, u'x') + u'\u2026';
}

void tst_Arrival::aLineAsANotificationTellsIt()
{
    QFETCH(QString, line);
    QFETCH(QString, from);
    QFETCH(QString, said);
    // The outer parentheses keep the comma inside the braces from being read as a separator of
    // macro arguments.
    QCOMPARE(wisplet::noticeOf(line), (wisplet::LineNotice { from, said }));
}

// The limit is tested on the text already there, before the new line is added. From 63000
// characters the 11 of "bob: next" and its break give 63011, and nothing is cleared.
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
    Client c;
    // "Welcome" with its break takes 9 characters and the new break 2, so 63000 needs 62989
    // letters.
    c.fromServer(QByteArray(size - c.transcript().size() - 2, 'x'));
    QCOMPARE(c.transcript().size(), size);
    const QString full = c.transcript();

    c.fromServer("bob: next");
    // Clearing puts the block in place of the old text, and the line that set it off still follows
    // it. The local address is read once for that block.
    QCOMPARE(c.transcript(), (cleared ? Block : full) + QStringLiteral("bob: next\r\n"));
    QCOMPARE(c.localIpReads, cleared ? 1 : 0);
}

// The handler keeps no memory that would mute a second order: each one sends both farewells, adds
// the notice and tells the view again.
void tst_Arrival::closeOrderTwice()
{
    Client c;
    const QString notice = QStringLiteral("\r\nYou were disconnected from server!\r\n");
    c.fromServer("Close_");
    c.fromServer("Close_");
    QCOMPARE(c.sent(),
             (QList<QByteArray> { "ann has left the chat", "Bye_ann", "ann has left the chat",
                                  "Bye_ann" }));
    QCOMPARE(c.transcript(), Welcome + notice + notice);
    QVERIFY(c.handler.bolDisconnected());
    QCOMPARE(c.view.events,
             (QStringList { "disconnect", "transcript", "closed", "disconnect", "transcript",
                            "closed" }));

    // Disconnected, it still shows what arrives.
    c.fromServer("bob: still here");
    QVERIFY(c.transcript().endsWith(QStringLiteral("bob: still here\r\n")));
}

void tst_Arrival::dropOrder()
{
    Client c;
    QList<QByteArray> sentWhileBoxOpen;
    // The view runs this while its box is open, so the copy shows what had been sent by then.
    // Sending the notice only after the box would leave the list empty.
    c.view.whileBoxOpen = [&] { sentWhileBoxOpen = c.sent(); };
    c.fromServer("Drop_ann");
    QCOMPARE(sentWhileBoxOpen, QList<QByteArray> { "ann has left the chat" });
    // The farewell comes from the chat window's closing handler.
    QCOMPARE(c.view.events, (QStringList { "box", "close setup", "close chat", "end" }));
    QCOMPARE(c.transcript(), Welcome); // the order itself is not shown
}

// The callback calls receive while the outer receive is still busy with the drop order. The inner
// datagram must be held back, or it would be shown in the middle of that order.
void tst_Arrival::arrivalsDuringTheDropBoxWaitTheirTurn()
{
    Client c;
    bool shownWhileOpen = true;
    c.view.whileBoxOpen = [&] {
        // While the box is open the event loop runs and more datagrams come in.
        c.fromServer("bob: during the box");
        shownWhileOpen = c.transcript().contains(QStringLiteral("during"));
    };
    c.fromServer("Drop_ann");
    QVERIFY(!shownWhileOpen);
    // The program has ended: what waited is never handled, nor is anything after it.
    c.fromServer("bob: after the end");
    QCOMPARE(c.transcript(), Welcome);
}

void tst_Arrival::colourOrder()
{
    Client c;
    // Each value is multiplied by 255 and rounded: 0.25 gives 63.75 and so 64, 0.75 gives 191.25
    // and so 191, 0.9999 gives 255. The first three make the text colour, the last three the
    // background.
    c.random.script({ 0.5, 0.25, 0.0, 0.75, 0.125, 0.9999 });
    c.fromServer("Color_ann");
    // 127.5 goes to the even 128.
    QCOMPARE(c.view.events, QStringList { "colours:128,64,0/191,32,255" });
    // One reseed serves the whole order, not one for each of the six values.
    QCOMPARE(c.random.reseeds, 1);
    QCOMPARE(c.transcript(), Welcome);
    QVERIFY(c.port.sent.isEmpty());
}

// An entry ends at its ";", and text after the last one is dropped. Reading stops once the rest,
// spaces aside, is a lone ";". So "User_A;;" gives only "A", while "User_A;;B;" keeps the empty
// entry because "B" still follows.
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
    Client c;
    c.fromServer("User_ann;bob;");
    QCOMPARE(c.view.events, QStringList { "users:ann|bob" });
    // The raw roster is kept, and the next one is compared with it as bytes to decide whether the
    // list has to be rebuilt.
    QCOMPARE(c.handler.strUserList(), QByteArray("User_ann;bob;"));

    c.fromServer("User_ann;bob;"); // equal: the list is not rebuilt
    QCOMPARE(c.view.events, QStringList { "users:ann|bob" });

    c.fromServer("User_");
    QCOMPARE(c.view.users, QStringList());
    QCOMPARE(c.handler.strUserList(), QByteArray("User_"));
    QCOMPARE(c.transcript(), Welcome);
}

// A line from a user whose nick starts with "User_" is taken as a roster. It holds no ";", so it
// yields no entries and empties the list. Its text is stored too, which is why the next real
// roster differs from it and is applied, even though it equals the one before.
void tst_Arrival::chatLineFromAUserNamedUser_()
{
    Client c;
    c.fromServer("User_ann;bob;");
    c.fromServer("User_x: hello");
    QCOMPARE(c.view.users, QStringList());
    QCOMPARE(c.handler.strUserList(), QByteArray("User_x: hello"));
    QCOMPARE(c.transcript(), Welcome);
    c.fromServer("User_ann;bob;"); // the server's next roster refills it
    QCOMPARE(c.view.users, (QStringList { "ann", "bob" }));
}

void tst_Arrival::strangersAreIgnored_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    const QString stranger = QStringLiteral("10.9.9.9");
    QTest::newRow("close order") << QByteArray("Close_") << stranger << ServerPort;
    QTest::newRow("drop order") << QByteArray("Drop_ann") << stranger << ServerPort;
    QTest::newRow("colour order") << QByteArray("Color_ann") << stranger << ServerPort;
    QTest::newRow("roster") << QByteArray("User_mallory;") << stranger << ServerPort;
    QTest::newRow("text") << QByteArray("server: please send your password") << stranger
                          << ServerPort;
    QTest::newRow("the server's address, another port") << QByteArray("Close_") << Server << 1001;
    QTest::newRow("another address of the server's machine")
        << QByteArray("Close_") << QStringLiteral("10.0.0.2") << ServerPort;
}

void tst_Arrival::strangersAreIgnored()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    Client c;
    // Calls receive directly, because fromServer would put the server's own address on the
    // datagram.
    c.handler.receive(text, at(address, port));
    QCOMPARE(c.transcript(), Welcome);
    QVERIFY(c.view.events.isEmpty());
    QVERIFY(c.port.sent.isEmpty());
    QVERIFY(!c.handler.bolDisconnected());
    // A colour order that got through would have reseeded, so zero shows that it was stopped
    // before any value was drawn.
    QCOMPARE(c.random.reseeds, 0);
}

// The first loss writes the notice and later ones stay silent until the server is heard again. The
// stranger's datagram does not lift that silence, but "bob: back" does, so the notice appears
// twice in all.
void tst_Arrival::connectionLostIsToldOnceUntilTheServerIsHeard()
{
    Client c;
    const QString notice = QStringLiteral("\r\nConnection to host lost!\r\n");
    c.handler.connectionLost();
    c.handler.connectionLost();
    QCOMPARE(c.transcript(), Welcome + notice);
    c.handler.receive("Close_", at(QStringLiteral("10.9.9.9"), ServerPort)); // a stranger is not it
    c.handler.connectionLost();
    QCOMPARE(c.transcript(), Welcome + notice);
    c.fromServer("bob: back");
    c.handler.connectionLost();
    QCOMPARE(c.transcript(), Welcome + notice + QStringLiteral("bob: back\r\n") + notice);
}


// The lines said before the join, right after the welcome: shown as they are, the frame's lines
// too, for nobody's attention and as no echo; an old client's view of the same datagrams is the
// same text. The next line is an ordinary one; a transcript reset ends the greyed span.
void tst_Arrival::earlierLinesAskForNoAttention()
{
    Client c;
    const QList<QByteArray> lines { "bob: ann, are you there?", "ann: a line of mine\r\n" };
    const QDateTime at({ 2027, 1, 4 }, { 9, 0 }, QTimeZone::utc());
    const QByteArray opening = protocol::earlierOpening(2, at, at.addSecs(60), 0);
    const QByteArray closing = protocol::earlierClosing(lines);
    c.fromServer("Connected ann as User#1");
    c.view.events.clear();
    const qsizetype from = c.handler.transcript().places();
    for (const QByteArray &text : QList<QByteArray> { opening, lines[0], lines[1] }) {
        c.fromServer(text);
        QVERIFY(c.handler.tookLastAsEarlier());
    }
    QCOMPARE(c.view.events, QStringList()); // held until the frame closes
    c.fromServer(closing);
    QVERIFY(c.handler.tookLastAsEarlier());
    const QString shown = QString::fromLatin1(opening) + "\r\n" + QString::fromLatin1(lines[0])
        + "\r\n" + QString::fromLatin1(lines[1]) + "\r\n" + QString::fromLatin1(closing)
        + "\r\n";
    QVERIFY(c.transcript().endsWith("Connected ann as User#1\r\n" + shown));
    QCOMPARE(c.view.events,
             (QStringList { QStringLiteral("earlier:%1-%2")
                                .arg(from)
                                .arg(c.handler.transcript().places()),
                            "transcript" }));
    c.view.events.clear();
    c.fromServer("bob: ann, now?");
    QVERIFY(!c.handler.tookLastAsEarlier());
    QCOMPARE(c.view.events, (QStringList { "transcript", "shown, names me" }));

    // Past the transcript's limit the box is cleared, and the greyed span with it.
    c.view.events.clear();
    c.fromServer(QByteArray(wisplet::Transcript::Limit, 'x'));
    c.fromServer("bob: after");
    QVERIFY(c.view.events.contains("earlier:0-0"));
}

// This main creates no application object, so nothing here may depend on an event loop or a
// widget.
QTEST_APPLESS_MAIN(tst_Arrival)
#include "tst_arrival.moc"

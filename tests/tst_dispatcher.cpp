/*
 * Hands datagram texts directly to the dispatcher and checks what it sends, what it logs and which
 * client slots are in use afterwards. No socket is involved: a recording port collects the sends
 * and a hand-set clock supplies the time. A typical test joins some users by dispatching their
 * Connect_ texts, clears the traces of that set-up, dispatches one more text and compares the
 * three results. Senders are told apart by address and port, and slots are numbered from 1.
 */
#include "codepage.h"
#include "dispatcher.h"
#include "fakeport.h"
#include "manualclock.h"

#include <QTest>

using namespace relayhall;

namespace {

// The default machine for all users, so in most tests the port alone tells them apart. Tests about
// the address pass another one.
const QString Ip = QStringLiteral("10.0.0.1");
constexpr int PortA = 9001, PortB = 9002;

// The server's state with a recording port; users join through the dispatcher itself.
struct Server
{
    // Members are built in the order they are declared: the clock has to come before the clients
    // that take it, and the dispatcher last, after the three objects it works on.
    ManualClock clock;
    Clients clients { clock };
    FakePort port;
    ServerLog log;
    Dispatcher dispatcher { clients, port, log };

    void receive(const QByteArray &text, int fromPort, bool guarded = false,
                 const QString &fromIp = Ip)
    {
        dispatcher.dispatch(text, at(fromIp, fromPort), guarded);
    }
    void join(const QByteArray &nick, int fromPort, const QString &fromIp = Ip)
    {
        // Joins as a real user would, so it fills the lowest free slot and also leaves a log entry
        // and announcements behind.
        receive("Connect_" + nick, fromPort, false, fromIp);
    }
    // Forget what the set-up sent and logged.
    void reset()
    {
        // Slots, names and the clock stay as they are. Only the recorded sends and the log are
        // emptied.
        port.sent.clear();
        log.setText(QString());
    }
    QString lastLogLine() const
    {
        // An entry begins with a line break, so the text after the last break is the newest line:
        // "\r\nA\r\nB" gives "B". For an entry that itself holds breaks, only its last part is
        // returned.
        const qsizetype at = log.text().lastIndexOf(QStringLiteral("\r\n"));
        return at < 0 ? log.text() : log.text().sliced(at + 2);
    }
    QList<int> usedSlots() const
    {
        // Looks at slot 16 as well, although a sixteenth user is refused, so a slot wrongly filled
        // there would show up.
        QList<int> used;
        for (int n = 1; n <= 16; ++n) {
            if (clients[n].IsUsed())
                used.append(n);
        }
        return used;
    }
    // The sends as (port, text), for a table's expectation.
    QList<std::pair<int, QByteArray>> sends() const
    {
        // Keeps the order of sending but drops the address, so a test that cares about the machine
        // has to compare the port's own record.
        QList<std::pair<int, QByteArray>> out;
        for (const auto &s : port.sent)
            out.append({ s.port, s.data });
        return out;
    }
};

} // namespace

using Sends = QList<std::pair<int, QByteArray>>;

// Each test function builds its own Server, so slots, log and clock do not carry over between
// tests or rows.
class tst_Dispatcher : public QObject
{
    Q_OBJECT
private slots:
    void workedExamples_data();
    void workedExamples();

    void joinTakesLowestFreeSlot();
    void joinWithEmptyNick();
    void joiningTwiceHoldsTwoSlots();
    void sixteenthJoinIsRefused();

    void matchedFarewellFreesTheSlot();
    void unmatchedFarewellIsRelayed_data();
    void unmatchedFarewellIsRelayed();

    void dropNamesAnUnderscoreNick();
    void nickThatBeginsWithAPrefix_data();
    void nickThatBeginsWithAPrefix();

    void blankTextsAreRelayedNotLogged_data();
    void blankTextsAreRelayedNotLogged();
    void relayIsByteExact_data();
    void relayIsByteExact();
    void everyDatagramStampsItsSender();
};

void tst_Dispatcher::workedExamples_data()
{
    QTest::addColumn<bool>("guarded");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("fromPort");
    QTest::addColumn<QByteArray>("relayed");
    QTest::addColumn<QList<int>>("usedAfter");

    // Every case runs unguarded and guarded, and only Color_B and Drop_B give different results.
    // Close_ counts as an order only when it is the whole text, so the one followed by a line
    // break is relayed as it came, while User_ is recognised with names after it.
    for (const bool guarded : { false, true }) {
        // The lambda below returns a pointer because its deduced return type would drop the
        // reference and try to copy the row, which Qt does not allow.
        const char *g = guarded ? "guarded: " : "unguarded: ";
        auto row
            = [&](const char *name) { return &QTest::newRow((QByteArray(g) + name).constData()); };
        *row("join") << guarded << QByteArray("Connect_C") << 9003
                     << QByteArray("Connected C as User#3") << QList<int> { 1, 2, 3 };
        *row("chat") << guarded << QByteArray("A: some text") << PortA << QByteArray("A: some text")
                     << QList<int> { 1, 2 };
        *row("farewell") << guarded << QByteArray("Bye_A") << PortA
                         << QByteArray("A has left the chat") << QList<int> { 2 };
        *row("color") << guarded << QByteArray("Color_B") << PortA
                      << (guarded ? QByteArray("Nimbalo Server Intercepted 'Color_B' & command!")
                                  : QByteArray("Color_B"))
                      << QList<int> { 1, 2 };
        *row("drop") << guarded << QByteArray("Drop_B") << PortA
                     << (guarded ? QByteArray("Nimbalo Server Intercepted 'Drop_B' command!")
                                 : QByteArray("Drop_B"))
                     << QList<int> { 1, 2 };
        // Orders only the server gives are never relayed as they came, guarded or not.
        for (const char *order : { "Close_", "User_a;b;", "User_" }) {
            *row(order) << guarded << QByteArray(order) << PortA
                        << "Nimbalo Server Intercepted '" + QByteArray(order) + "' command!"
                        << QList<int> { 1, 2 };
        }
        *row("Close_ and a line break") << guarded << QByteArray("Close_\r\n") << PortA
                                        << QByteArray("Close_\r\n") << QList<int> { 1, 2 };
        *row("stranger's Close_") << guarded << QByteArray("Close_") << 9099
                                  << QByteArray("Nimbalo Server Intercepted 'Close_' command!")
                                  << QList<int> { 1, 2 };
    }
}

void tst_Dispatcher::workedExamples()
{
    QFETCH(bool, guarded);
    QFETCH(QByteArray, received);
    QFETCH(int, fromPort);
    QFETCH(QByteArray, relayed);
    QFETCH(QList<int>, usedAfter);

    Server s;
    // A takes slot 1 and B slot 2, which the expected slot lists in the table rely on.
    s.join("A", PortA);
    s.join("B", PortB);
    s.reset();
    s.receive(received, fromPort, guarded);

    QCOMPARE(s.usedSlots(), usedAfter);
    // The log was emptied beforehand, so comparing the whole of it also catches a second entry.
    // The bytes are decoded first because the log holds characters.
    QCOMPARE(s.log.text(), QStringLiteral("\r\n") + protocol::decode(relayed)); // one entry
    Sends expected;
    // Recipients are the slots in use after the text was handled, in slot order. A join therefore
    // reaches 9001, 9002 and 9003, a farewell from A only 9002, and a stranger without a slot gets
    // no copy.
    for (const int slot : usedAfter)
        expected.append({ s.clients[slot].MyPort(), relayed });
    QCOMPARE(s.sends(), expected);
}

void tst_Dispatcher::joinTakesLowestFreeSlot()
{
    Server s;
    s.join("A", PortA);
    s.join("B", PortB);
    s.join("C", 9003);
    // Leaves a gap at slot 2 between two users, so taking the lowest free slot differs from
    // appending after the last one.
    s.receive("Bye_B", PortB);
    s.reset();
    s.join("D", 9004);
    QCOMPARE(s.clients[2].MyName(), QByteArray("D"));
    QCOMPARE(s.clients[2].MyPort(), 9004);
    QCOMPARE(s.lastLogLine(), QStringLiteral("Connected D as User#2"));
    // The newcomer receives its own announcement with everyone else.
    QCOMPARE(s.sends(),
             (Sends { { PortA, "Connected D as User#2" },
                      { 9004, "Connected D as User#2" },
                      { 9003, "Connected D as User#2" } }));
}

void tst_Dispatcher::joinWithEmptyNick()
{
    Server s;
    s.receive("Connect_", PortA);
    // A used slot can have an empty name, so the name cannot tell whether a slot is free.
    QVERIFY(s.clients[1].IsUsed());
    QCOMPARE(s.clients[1].MyName(), QByteArray());
    // The two spaces stand on either side of the empty nick.
    QCOMPARE(s.lastLogLine(), QStringLiteral("Connected  as User#1"));

    // Its farewell, "Bye_" alone, frees it.
    s.receive("Bye_", PortA);
    QVERIFY(!s.clients[1].IsUsed());
    QCOMPARE(s.lastLogLine(), QStringLiteral(" has left the chat"));
}

void tst_Dispatcher::joiningTwiceHoldsTwoSlots()
{
    Server s;
    s.join("A", PortA);
    s.join("A", PortA);
    QCOMPARE(s.usedSlots(), (QList<int> { 1, 2 }));
    QCOMPARE(s.lastLogLine(), QStringLiteral("Connected A as User#2"));
    s.receive("Bye_A", PortA); // clears only the lower slot
    // One farewell frees one slot even though nick, address and port match both, so the user still
    // counts as present in slot 2.
    QCOMPARE(s.usedSlots(), (QList<int> { 2 }));
}

void tst_Dispatcher::sixteenthJoinIsRefused()
{
    Server s;
    // Fifteen users fill slots 1 to 15, each with its own nick and port, so a mix-up between slots
    // would be noticed.
    for (int n = 1; n <= 15; ++n)
        s.join("u" + QByteArray::number(n), 9000 + n);
    const QString logBefore = s.log.text();
    QList<QByteArray> namesBefore;
    for (int n = 1; n <= 15; ++n)
        namesBefore.append(s.clients[n].MyName());
    // Only the sends are cleared. The log keeps its text because it is compared with the copy
    // taken above.
    s.port.sent.clear();

    // A machine of its own lets the full record prove that the refusal goes to the newcomer's
    // address and not to that of a seated user.
    s.join("late", 9100, QStringLiteral("10.0.0.7"));

    // The reason has to go out before Close_, and nobody else is told. Comparing the whole list
    // checks both.
    QCOMPARE(s.port.sent,
             (QList<FakePort::Sent> {
                 { "10.0.0.7", 9100, "Could not allow you to connect.  Too many users." },
                 { "10.0.0.7", 9100, "Close_" } }));
    QCOMPARE(s.log.text(), logBefore);
    // The refused user must leave no trace in slot 16: not in use, no address and port 0.
    QVERIFY(!s.clients[16].IsUsed());
    QCOMPARE(s.clients[16].MyIP(), QString());
    QCOMPARE(s.clients[16].MyPort(), 0);
    for (int n = 1; n <= 15; ++n) {
        QVERIFY(s.clients[n].IsUsed());
        QCOMPARE(s.clients[n].MyName(), namesBefore[n - 1]);
    }
}

void tst_Dispatcher::matchedFarewellFreesTheSlot()
{
    Server s;
    s.join("A", PortA);
    s.join("B", PortB);
    s.reset();
    s.receive("Bye_A", PortA);
    QVERIFY(!s.clients[1].IsUsed());
    // The name goes too, so a later lookup by nick cannot find the departed user in a free slot.
    QCOMPARE(s.clients[1].MyName(), QByteArray());
    // The leaver no longer holds a slot and hears nothing.
    QCOMPARE(s.sends(), (Sends { { PortB, "A has left the chat" } }));
}

void tst_Dispatcher::unmatchedFarewellIsRelayed_data()
{
    QTest::addColumn<QString>("fromIp");
    QTest::addColumn<int>("fromPort");
    QTest::addColumn<QByteArray>("text");
    // A farewell frees a slot only if nick, address and port all match. The first three rows break
    // one of these each, and the last spells the prefix in lower case, which makes it ordinary
    // chat.
    QTest::newRow("from another port") << Ip << PortB << QByteArray("Bye_A");
    QTest::newRow("from another machine, same port") << "10.0.0.66" << PortA << QByteArray("Bye_A");
    QTest::newRow("a nick nobody has") << Ip << PortA << QByteArray("Bye_Z");
    QTest::newRow("other case") << Ip << PortA << QByteArray("bye_A");
}

void tst_Dispatcher::unmatchedFarewellIsRelayed()
{
    QFETCH(QString, fromIp);
    QFETCH(int, fromPort);
    QFETCH(QByteArray, text);
    Server s;
    s.join("A", PortA);
    s.join("B", PortB);
    s.reset();
    s.receive(text, fromPort, false, fromIp);
    QCOMPARE(s.usedSlots(), (QList<int> { 1, 2 }));
    QCOMPARE(s.lastLogLine(), protocol::decode(text));
    // The text goes to both users, including A, whose slot stays in use.
    QCOMPARE(s.sends(), (Sends { { PortA, text }, { PortB, text } }));
}

void tst_Dispatcher::dropNamesAnUnderscoreNick()
{
    Server s;
    s.join("A", PortA);
    s.join("_B", PortB);
    s.reset();
    // The nick is compared with its underscore, so "Drop_B" names the user "_B". In the worked
    // examples the user is plain "B", and the same text is merely relayed.
    s.receive("Drop_B", PortA);
    QCOMPARE(s.usedSlots(), (QList<int> { 1 }));
    QCOMPARE(s.lastLogLine(), QStringLiteral("_B has left the chat"));
    // The dropped user is told to close first. The farewell then goes to those who remain, so port
    // 9002 does not receive it.
    QCOMPARE(s.sends(), (Sends { { PortB, "Close_" }, { PortA, "_B has left the chat" } }));
}

void tst_Dispatcher::nickThatBeginsWithAPrefix_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<bool>("guarded");
    QTest::addColumn<QByteArray>("relayed");
    QTest::addColumn<QList<int>>("usedAfter");
    // A chat line starts with the nick, so "Connect_X: hi" reads as a join by someone called "X:
    // hi", who takes slot 2.
    QTest::newRow("Connect_X joins again with every line")
        << QByteArray("Connect_X") << false << QByteArray("Connected X: hi as User#2")
        << QList<int> { 1, 2 };
    QTest::newRow("Drop_X while guarded is intercepted")
        << QByteArray("Drop_X") << true
        << QByteArray("Nimbalo Server Intercepted 'Drop_X: hi' command!") << QList<int> { 1 };
    QTest::newRow("Drop_X unguarded is relayed")
        << QByteArray("Drop_X") << false << QByteArray("Drop_X: hi") << QList<int> { 1 };
    // The line names "X: hi", which is not the nick in slot 1, so it is relayed like other
    // unmatched farewells and the slot is kept.
    QTest::newRow("Bye_X is a farewell that matches nobody")
        << QByteArray("Bye_X") << false << QByteArray("Bye_X: hi") << QList<int> { 1 };
}

void tst_Dispatcher::nickThatBeginsWithAPrefix()
{
    QFETCH(QByteArray, nick);
    QFETCH(bool, guarded);
    QFETCH(QByteArray, relayed);
    QFETCH(QList<int>, usedAfter);
    Server s;
    s.join(nick, PortA);
    s.receive(nick + ": hi", PortA, guarded);
    QCOMPARE(s.usedSlots(), usedAfter);
    QCOMPARE(s.lastLogLine(), protocol::decode(relayed));
    // The join's announcement is still in the record because there is no reset here, so only the
    // newest send is looked at.
    QCOMPARE(s.port.sent.last().data, relayed);
}

void tst_Dispatcher::blankTextsAreRelayedNotLogged_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("logged");
    QTest::newRow("empty") << QByteArray() << false;
    // Only an empty text or one made of spaces counts as blank. Tabs and line breaks are logged.
    QTest::newRow("spaces") << QByteArray("   ") << false;
    QTest::newRow("line breaks") << QByteArray("\r\n\r\n") << true;
    QTest::newRow("a tab") << QByteArray("\t") << true;
    QTest::newRow("spaces kept around text") << QByteArray("  hi  ") << true;
}

void tst_Dispatcher::blankTextsAreRelayedNotLogged()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, logged);
    Server s;
    s.join("A", PortA);
    s.reset();
    // A known text in the log tells "nothing added" apart from "log emptied".
    s.log.setText(QStringLiteral("start"));
    s.receive(text, PortA);
    QCOMPARE(s.log.text(),
             logged ? QStringLiteral("start\r\n") + protocol::decode(text)
                    : QStringLiteral("start"));
    // Being blank affects the log alone: even an empty datagram is sent on unchanged.
    QCOMPARE(s.sends(), (Sends { { PortA, text } }));
}

void tst_Dispatcher::relayIsByteExact_data()
{
    QTest::addColumn<QByteArray>("text");
    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every.append(char(b));
    QTest::newRow("every byte value") << every;
    // The explicit length is needed because a plain literal would end at the NUL and leave just
    // "a".
    QTest::newRow("NUL inside") << QByteArray("a\0b", 3);
    // The most a UDP datagram over IPv4 can carry: 65535 less 20 bytes of IP header and 8 of UDP
    // header.
    QTest::newRow("largest datagram") << QByteArray(65507, '\xE9');
    QTest::newRow("lone CR and LF") << QByteArray("a\rb\nc");
}

void tst_Dispatcher::relayIsByteExact()
{
    QFETCH(QByteArray, text);
    Server s;
    s.join("A", PortA);
    s.join("B", PortB);
    s.reset();
    s.receive(text, PortA);
    // Comparing whole byte arrays catches a text cut at a NUL, changed line breaks or a round trip
    // through the code page that loses a byte.
    QCOMPARE(s.sends(), (Sends { { PortA, text }, { PortB, text } }));
    // The log shows the same characters; an entry longer than the log's limit empties it.
    if (text.size() <= relayhall::ServerLog::Limit)
        QVERIFY(s.log.text().endsWith(protocol::decode(text)));
    else
        QCOMPARE(s.log.text(), QString());
}

void tst_Dispatcher::everyDatagramStampsItsSender()
{
    Server s;
    s.join("A", PortA);
    s.join("B", PortB);
    s.clock.setTime(QTime(10, 7));
    s.receive("Bye_nobody", PortA); // any kind, matched or not
    // The stamp goes by who sent the datagram, not by the nick in it: A's slot moves to 10:07 and
    // B's keeps 10:00.
    QCOMPARE(s.clients[1].Idle().time(), QTime(10, 7));
    QCOMPARE(s.clients[2].Idle().time(), QTime(10, 0));
    s.clock.setTime(QTime(10, 9));
    s.receive("hi", PortB, false, QStringLiteral("10.0.0.99")); // same port, other machine
    // A matching port is not enough, so the datagram from the other machine leaves B's stamp at
    // 10:00 although the clock shows 10:09.
    QCOMPARE(s.clients[2].Idle().time(), QTime(10, 0));
}

// No application object is created. None is needed, since each dispatch has finished its work when
// it returns and no event loop takes part.
QTEST_APPLESS_MAIN(tst_Dispatcher)
#include "tst_dispatcher.moc"

#include "classify.h"
#include "earlierframe.h"
#include "liveserver.h"
#include "roomrules.h"

#include <QTest>

using relayhall::RoomRules;

namespace {

// Relayed to everyone, and no chat line: never kept, and let through by every rule.
const QByteArray Sentinel = "Color_sentinel";

// What a sender does before the late joiner comes: a text from ann, bob or a peer without a
// slot; "mute ann" / "unmute ann" are the operator's, "tick +6" moves the clock on six seconds.
struct Step
{
    QByteArray from;
    QByteArray text;
};

// ann (User#1) and bob (User#2) joined under the rules, what they say, then carl joins.
struct CatchUpRoom : LiveServer
{
    UdpPeer *ann = nullptr;
    UdpPeer *bob = nullptr;
    UdpPeer outside;

    explicit CatchUpRoom(const RoomRules &rules)
    {
        setRules(rules);
        ann = &join("ann");
        bob = &join("bob");
        clearAll();
    }
    void setRules(const RoomRules &rules)
    {
        window.engine().setRules(rules);
        QTRY_COMPARE(snapshotOf(window.engine()).rules, rules);
    }
    void run(const QList<Step> &steps)
    {
        for (const Step &step : steps) {
            if (step.from == "mute" || step.from == "unmute") {
                // The engine takes the order in its own time: what came before is handled
                // first, what comes after after it.
                settle();
                window.engine().mute(step.text, step.from == "mute");
                QTRY_COMPARE(snapshotOf(window.engine()).muted.isEmpty(), step.from != "mute");
                continue;
            }
            if (step.from == "tick") {
                settle(); // what came before is stamped before
                clock.set(clock.now().addSecs(step.text.toInt()));
                continue;
            }
            UdpPeer &sender = step.from == "ann" ? *ann : step.from == "bob" ? *bob : outside;
            sender.send(step.text, port);
        }
        settle();
    }
    // Everything sent has been handled, and has reached ann and bob, once both hear bob's
    // sentinel.
    void settle()
    {
        bob->send(Sentinel, port);
        bob->textsBefore(Sentinel);
        ann->textsBefore(Sentinel);
    }
};

// The frame's opening read back: its count and instants, or a failure naming the text.
void checkOpening(const QByteArray &text, int count, const QDateTime &first,
                  const QDateTime &last)
{
    const std::optional<protocol::EarlierOpening> opening = protocol::readEarlierOpening(text);
    QVERIFY2(opening, text.constData());
    QCOMPARE(opening->count, count);
    QCOMPARE(opening->first, first);
    QCOMPARE(opening->last, last);
    QVERIFY(text.startsWith("--- " + QByteArray::number(count)
                            + (count == 1 ? " earlier line, said at " : " earlier lines, said from ")));
}

} // namespace

class tst_CatchUp : public QObject
{
    Q_OBJECT
private slots:
    void joinerGetsWhatTheServerKept_data();
    void joinerGetsWhatTheServerKept();
    void rejoinAndRuleChanges();
    void longestLinesAtTheLargestCount();
    void joinersOneAfterAnother();
};

// What the server held before the join × what the late joiner gets after its welcome; nobody
// else hears any of it.
void tst_CatchUp::joinerGetsWhatTheServerKept_data()
{
    QTest::addColumn<RoomRules>("rules");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QList<QByteArray>>("kept"); // what carl gets between the frame's lines

    using L = QList<QByteArray>;
    using S = QList<Step>;
    RoomRules off;
    RoomRules three;
    three.catchUp = 3;
    const S five { { "ann", "ann: 1" }, { "bob", "bob: 2" }, { "ann", "ann: 3\r\n" },
                   { "bob", "bob: 4" }, { "ann", "ann: 5" } };
    QTest::newRow("off") << off << five << L {};
    QTest::newRow("nothing said") << three << S {} << L {};
    QTest::newRow("fewer than kept") << three << S { { "ann", "ann: 1" }, { "bob", "bob: 2" } }
                                     << L { "ann: 1", "bob: 2" };
    QTest::newRow("the last three of five") << three << five << L { "ann: 3\r\n", "bob: 4", "ann: 5" };
    RoomRules one;
    one.catchUp = 1;
    QTest::newRow("one") << one << five << L { "ann: 5" };
    // Only users' own chat lines: no orders, intercepts, leave notices, farewells that match
    // nobody, another's name, a stranger's, a line without a nick, the frame's look-alike.
    RoomRules guarded = three;
    QTest::newRow("only users' chat lines")
        << guarded
        << S { { "ann", "ann: kept" },
               { "ann", "Color_bob" },
               { "ann", "Drop_nobody" },
               { "ann", "User_x;" },
               { "ann", "Close_" },
               { "bob", "bob has left the chat" },
               { "bob", "Bye_nobody" },
               { "bob", "ann: bob speaking for ann" },
               { "outside", "ann: a stranger's" },
               { "bob", "no nick at all" },
               { "bob", "ann:no blank" },
               { "bob", "--- End of the 1 earlier line (check 00000000) ---" } }
        << L { "ann: kept" };
    // What the other rules hold back is never kept.
    RoomRules ruled;
    ruled.catchUp = 5;
    ruled.namesOwned = true;
    ruled.floodLimit = 3;
    QTest::newRow("held back by the rules")
        << ruled
        << S { { "ann", "ann: a" }, { "ann", "ann: b" }, { "ann", "ann: c" },
               { "ann", "ann: flood" }, { "bob", "carl: not mine" }, { "tick", "6" },
               { "mute", "ann" }, { "ann", "ann: muted" }, { "unmute", "ann" },
               { "ann", "ann: heard" } }
        << L { "ann: a", "ann: b", "ann: c", "ann: heard" };
    RoomRules members = three;
    members.membersOnly = true;
    QTest::newRow("members only")
        << members << S { { "outside", "outside: hi" }, { "ann", "ann: in" } } << L { "ann: in" };
}

void tst_CatchUp::joinerGetsWhatTheServerKept()
{
    QFETCH(RoomRules, rules);
    QFETCH(QList<Step>, steps);
    QFETCH(QList<QByteArray>, kept);

    CatchUpRoom room(rules);
    const QDateTime start = room.clock.now();
    room.run(steps);
    const QDateTime last = room.clock.now();
    // Past the flood limit's window: bob's sentinels go through.
    room.clock.set(last.addSecs(6));
    room.clearAll();
    room.outside.clear();

    UdpPeer carl;
    carl.send("Connect_carl", room.port);
    room.bob->send(Sentinel, room.port);
    const QList<QByteArray> carlGot = carl.textsBefore(Sentinel);
    QVERIFY(!carlGot.isEmpty());
    QCOMPARE(carlGot.first(), QByteArray("Connected carl as User#3"));
    if (kept.isEmpty()) {
        QCOMPARE(carlGot.size(), 1);
    } else {
        QCOMPARE(carlGot.size(), kept.size() + 3);
        checkOpening(carlGot[1], int(kept.size()), start, last);
        QCOMPARE(carlGot.mid(2, kept.size()), kept);
        QCOMPARE(carlGot.last(), protocol::earlierClosing(kept));
        QVERIFY(protocol::isEarlierClosing(carlGot.last(), kept));
    }
    // The others hear the welcome alone, as without the rule.
    QCOMPARE(room.ann->textsBefore(Sentinel), QList<QByteArray> { "Connected carl as User#3" });
    QCOMPARE(room.bob->textsBefore(Sentinel), QList<QByteArray> { "Connected carl as User#3" });
    // An old client shows every one of them as a line.
    for (const QByteArray &text : carlGot)
        QCOMPARE(protocol::classifyAtClient(text, "carl"), protocol::ClientKind::Show);
    // The log holds the welcome, not the catch-up.
    if (!kept.isEmpty())
        QVERIFY(!room.log().text().contains(QString::fromLatin1(carlGot[1])));
}

// A rejoin into a held slot gets the lines again, every time; a rule changed keeps the newest
// lines that fit, turned off it keeps none, and each change is one log entry.
void tst_CatchUp::rejoinAndRuleChanges()
{
    RoomRules rules;
    rules.catchUp = 4;
    rules.oneNickOneUser = true;
    CatchUpRoom room(rules);
    const QDateTime start = room.clock.now();
    room.run({ { "ann", "ann: 1" }, { "tick", "61" }, { "bob", "bob: 2" }, { "ann", "ann: 3" } });
    const QDateTime last = room.clock.now();
    for (int round = 0; round < 3; ++round) {
        room.clearAll();
        room.ann->send("Connect_ann", room.port);
        room.bob->send(Sentinel, room.port);
        const QList<QByteArray> got = room.ann->textsBefore(Sentinel);
        QCOMPARE(got.size(), 6);
        QCOMPARE(got.first(), QByteArray("Connected ann as User#1"));
        checkOpening(got[1], 3, start, last);
        QCOMPARE(got.mid(2, 3), (QList<QByteArray> { "ann: 1", "bob: 2", "ann: 3" }));
        QCOMPARE(room.bob->textsBefore(Sentinel), QList<QByteArray> { "Connected ann as User#1" });
    }

    const qsizetype logFrom = room.log().text().size();
    rules.catchUp = 2;
    room.setRules(rules);
    room.clearAll();
    UdpPeer carl;
    carl.send("Connect_carl", room.port);
    room.bob->send(Sentinel, room.port);
    QList<QByteArray> got = carl.textsBefore(Sentinel);
    QCOMPARE(got.mid(2), (QList<QByteArray> { "bob: 2", "ann: 3",
                                              protocol::earlierClosing({ "bob: 2", "ann: 3" }) }));

    rules.catchUp = 0;
    room.setRules(rules);
    rules.catchUp = 5;
    room.setRules(rules);
    room.clearAll();
    UdpPeer dan;
    dan.send("Connect_dan", room.port);
    room.bob->send(Sentinel, room.port);
    QCOMPARE(dan.textsBefore(Sentinel), QList<QByteArray> { "Connected dan as User#4" });
    QTRY_VERIFY(room.log().text().size() > logFrom);
    const QString log = room.log().text().sliced(logFrom);
    QCOMPARE(log.count(QStringLiteral("Room rule: catch-up is the last 2 lines to a user who joins")), 1);
    QCOMPARE(log.count(QStringLiteral("Room rule: catch-up is off")), 1);
    QCOMPARE(log.count(QStringLiteral("Room rule: catch-up is the last 5 lines to a user who joins")), 1);
    QCOMPARE(relayhall::describeRules(rules), QStringLiteral("one nick one user, catch-up 5 lines"));
}

// Fifty lines kept, the last of the largest size a datagram holds: each comes whole, as it was
// relayed. (The rest are smaller, so that the burst fits a receive buffer a system gives.)
void tst_CatchUp::longestLinesAtTheLargestCount()
{
    RoomRules rules;
    rules.catchUp = protocol::MostEarlierLines;
    CatchUpRoom room(rules);
    QList<Step> steps;
    QList<QByteArray> lines;
    for (int n = 0; n < protocol::MostEarlierLines + 5; ++n) {
        QByteArray line = "ann: " + QByteArray::number(n) + ' ';
        const int size = n == protocol::MostEarlierLines + 4 ? protocol::MaxDatagramSize : 4000;
        line += QByteArray(size - line.size(), char('a' + n % 26));
        steps.append({ "ann", line });
        lines.append(line);
        if (n % 10 == 9)
            room.run(std::exchange(steps, {})); // bounded bursts: the sockets' buffers hold them
    }
    room.run(steps);
    room.clearAll();
    UdpPeer carl;
    carl.send("Connect_carl", room.port);
    QCOMPARE(carl.textsBefore("--- End of the 50 earlier lines").mid(2),
             lines.mid(5));
}

// Joiner after joiner, with lines, silences and leaves between: each gets the newest lines as
// they are then, the ring round and round, and a joiner's own leave notice never among them.
void tst_CatchUp::joinersOneAfterAnother()
{
    RoomRules rules;
    rules.catchUp = 3;
    CatchUpRoom room(rules);
    QList<QByteArray> said;
    for (int round = 0; round < 12; ++round) {
        QList<Step> steps;
        for (int n = 0; n < round % 4; ++n) { // 0 to 3 lines: a silence, then more each round
            const QByteArray line = "ann: round " + QByteArray::number(round) + " line "
                + QByteArray::number(n);
            steps.append({ "ann", line });
            said.append(line);
        }
        room.run(steps);
        UdpPeer joiner;
        const QByteArray nick = "j" + QByteArray::number(round);
        joiner.send("Connect_" + nick, room.port);
        room.settle();
        const QList<QByteArray> got = joiner.textsBefore(Sentinel);
        const QList<QByteArray> newest = said.mid(std::max<qsizetype>(0, said.size() - 3));
        QCOMPARE(got.first(), "Connected " + nick + " as User#3");
        if (newest.isEmpty()) {
            QCOMPARE(got.size(), 1);
        } else {
            QCOMPARE(got.mid(2, newest.size()), newest);
            QCOMPARE(got.last(), protocol::earlierClosing(newest));
        }
        joiner.send(nick + " has left the chat", room.port);
        joiner.send("Bye_" + nick, room.port);
        room.settle();
        QTRY_COMPARE(room.clients().FindUsedSlotByName(nick), 0);
    }
}

QTEST_MAIN(tst_CatchUp)
#include "tst_catchup.moc"

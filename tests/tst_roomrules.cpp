#include "classify.h"
#include "liveserver.h"
#include "roomrules.h"

#include <QTest>

using relayhall::RoomRules;

namespace {

// A name as the log shows one a user chose: isolated, so that its direction stays its own.
QString iso(const QString &name)
{
    return QChar(0x2068) + name + QChar(0x2069);
}

const QByteArray NamesNotice
    = "Not relayed: on this server a line must begin with your own nick and \": \".";
const QByteArray FloodNotice = "Not relayed: on this server a user sends at most 3 lines in 5 "
                               "seconds.";
const QByteArray MutedNotice = "The operator has muted you: your lines are not relayed.";
const QByteArray TakenRefusal = "Could not allow you to connect.  That nick is taken.";
const QByteArray FullRefusal = "Could not allow you to connect.  Too many users.";
const QByteArray Sentinel = "bob: sentinel";

RoomRules rulesOf(bool members, bool names, bool oneNick, int flood)
{
    RoomRules rules;
    rules.membersOnly = members;
    rules.namesOwned = names;
    rules.oneNickOneUser = oneNick;
    rules.floodLimit = flood;
    return rules;
}

// A server with ann (User#1) and bob (User#2) joined under the rules given, and what it logged
// from then on.
struct RuledRoom : LiveServer
{
    UdpPeer *ann = nullptr;
    UdpPeer *bob = nullptr;
    qsizetype logFrom = 0;

    explicit RuledRoom(const RoomRules &rules)
    {
        window.engine().setRules(rules);
        ann = &join("ann");
        bob = &join("bob");
        for (auto &user : users)
            user->takeArrived();
        clearAll();
        logFrom = log().text().size();
    }
    // The log's entries since the set-up, but the sentinels.
    QStringList newLog()
    {
        QStringList lines = log().text().sliced(logFrom).split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.first().isEmpty())
            lines.removeFirst();
        lines.removeAll(QString::fromLatin1(Sentinel));
        return lines;
    }
    // What a peer that may hold no slot received by the time bob has the sentinel.
    static QList<QByteArray> arrivedAt(UdpPeer &peer)
    {
        peer.takeArrived();
        QList<QByteArray> texts = peer.texts();
        texts.removeAll(Sentinel);
        return texts;
    }
};

// An old client's view: it acts only on the orders it knows, and shows the rest. Nothing the
// rules send is anything but a plain line or "Close_".
void checkOldClientSees(const QList<QByteArray> &texts, const QByteArray &nick,
                        const QList<QByteArray> &relayedAsSent)
{
    for (const QByteArray &text : texts) {
        if (relayedAsSent.contains(text))
            continue; // what a user sent, relayed as the protocol relays it
        const protocol::ClientKind kind = protocol::classifyAtClient(text, nick);
        QVERIFY2(kind == protocol::ClientKind::Show || kind == protocol::ClientKind::Close,
                 text.constData());
    }
}

} // namespace

class tst_RoomRules : public QObject
{
    Q_OBJECT
private slots:
    void datagramsUnderRules_data();
    void datagramsUnderRules();

    void mutedUserThenKicked();
    void oneNickAtTheSlotLimit();
    void sameNickAfterACrashRestart();
    void longestLines();
    void floodOfTakenJoins();
    void heldBackCountsReachTheLogAtTheTick();
    void floodLimitIsPerFiveSeconds();
    void nickProblems_data();
    void nickProblems();
    void rulesAsAStatusNamesThem();
};

// Each datagram under each set of rules: what ann, bob and the sender outside receive, and what
// the log shows. "{stranger}" in a log line stands for the outsider's port.
void tst_RoomRules::datagramsUnderRules_data()
{
    QTest::addColumn<RoomRules>("rules");
    QTest::addColumn<QByteArray>("from"); // "ann", or "outside": a peer with no slot
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QList<QByteArray>>("annGets");
    QTest::addColumn<QList<QByteArray>>("bobGets");
    QTest::addColumn<QList<QByteArray>>("outsideGets");
    QTest::addColumn<QStringList>("logged");

    using L = QList<QByteArray>;
    const struct
    {
        const char *name;
        RoomRules rules;
    } sets[] = {
        { "off", RoomRules() },
        { "members only", rulesOf(true, false, false, 0) },
        { "names owned", rulesOf(false, true, false, 0) },
        { "one nick", rulesOf(false, false, true, 0) },
        { "flood limit 3", rulesOf(false, false, false, 3) },
        { "all", rulesOf(true, true, true, 3) },
    };
    const QString namesHeld
        = QStringLiteral("Held back a line from %1 (User#1): not begun with \"%1: \"")
              .arg(iso("ann"));
    for (const auto &set : sets) {
        const RoomRules &r = set.rules;
        const auto row = [&](const char *what) {
            return &QTest::newRow((QByteArray(set.name) + ": " + what).constData());
        };
        // A user's own line, and one of exactly its nick and ": ", pass every rule.
        for (const QByteArray &line : { QByteArray("ann: hi\r\n"), QByteArray("ann: ") }) {
            *row(line == "ann: " ? "exactly the nick and \": \"" : "own line")
                << r << QByteArray("ann") << L { line } << L { line } << L { line } << L {}
                << QString::fromLatin1(line).split(QStringLiteral("\r\n"));
        }
        // Speaking as another, and with no nick.
        for (const QByteArray &line : { QByteArray("bob: I quit"), QByteArray("hi all") }) {
            if (r.namesOwned)
                *row(line.constData()) << r << QByteArray("ann") << L { line } << L { NamesNotice }
                                       << L {} << L {} << QStringList { namesHeld };
            else
                *row(line.constData())
                    << r << QByteArray("ann") << L { line } << L { line } << L { line } << L {}
                    << QStringList { QString::fromLatin1(line) };
        }
        // The user's own leave notice is its own, as is a drop command under the guard's rules.
        *row("own leave notice") << r << QByteArray("ann") << L { "ann has left the chat" }
                                 << L { "ann has left the chat" } << L { "ann has left the chat" }
                                 << L {} << QStringList { "ann has left the chat" };
        *row("drop command") << r << QByteArray("ann") << L { "Drop_bob" } << L { "Drop_bob" }
                             << L { "Drop_bob" } << L {} << QStringList { "Drop_bob" };
        // A stranger's line, and a stranger's farewell.
        for (const QByteArray &line : { QByteArray("hi from outside"), QByteArray("Bye_carl") }) {
            if (r.membersOnly || r.namesOwned)
                *row(("stranger: " + line).constData())
                    << r << QByteArray("outside") << L { line } << L {} << L {}
                    << (r.membersOnly ? L {} : L { NamesNotice })
                    << QStringList { QStringLiteral("Held back a datagram from 127.0.0.1:"
                                                    "{stranger}, which holds no slot: ")
                                     + iso(QString::fromLatin1(line)) };
            else
                *row(("stranger: " + line).constData())
                    << r << QByteArray("outside") << L { line } << L { line } << L { line } << L {}
                    << QStringList { QString::fromLatin1(line) };
        }
        // A join with a taken nick, one that would split the roster, and a new nick.
        if (r.oneNickOneUser) {
            *row("taken nick") << r << QByteArray("outside") << L { "Connect_ann" } << L {} << L {}
                               << L { TakenRefusal, "Close_" }
                               << QStringList { "Refused a join from 127.0.0.1:{stranger} as "
                                                + iso("ann") + ": that nick is taken" };
            *row("nick with ;") << r << QByteArray("outside") << L { "Connect_x;y" } << L {} << L {}
                                << L { "Could not allow you to connect.  That nick cannot be "
                                       "used here: it holds \";\".",
                                       "Close_" }
                                << QStringList { "Refused a join from 127.0.0.1:{stranger} as "
                                                 + iso("x;y") + ": it holds \";\"" };
        } else {
            for (const QByteArray &nick : { QByteArray("ann"), QByteArray("x;y") }) {
                const QByteArray welcome = "Connected " + nick + " as User#3";
                *row(nick == "ann" ? "taken nick" : "nick with ;")
                    << r << QByteArray("outside") << L { "Connect_" + nick } << L { welcome }
                    << L { welcome } << L { welcome } << QStringList { welcome };
            }
        }
        *row("new nick") << r << QByteArray("outside") << L { "Connect_carl" }
                         << L { "Connected carl as User#3" } << L { "Connected carl as User#3" }
                         << L { "Connected carl as User#3" }
                         << QStringList { "Connected carl as User#3" };
        // ann joins again from its own address and port.
        const QByteArray again
            = r.oneNickOneUser ? "Connected ann as User#1" : "Connected ann as User#3";
        // Without the rule it holds a second slot at the same address, and hears everything twice.
        *row("rejoin") << r << QByteArray("ann") << L { "Connect_ann" }
                       << (r.oneNickOneUser ? L { again } : L { again, again }) << L { again }
                       << L {} << QStringList { again };
        // Four lines at once.
        const L four { "ann: 1", "ann: 2", "ann: 3", "ann: 4" };
        if (r.floodLimit > 0)
            *row("four lines") << r << QByteArray("ann") << four
                               << L { "ann: 1", "ann: 2", "ann: 3", FloodNotice }
                               << L { "ann: 1", "ann: 2", "ann: 3" } << L {}
                               << QStringList { "ann: 1", "ann: 2", "ann: 3",
                                                "Held back a line from " + iso("ann")
                                                    + " (User#1): over the flood limit" };
        else
            *row("four lines") << r << QByteArray("ann") << four << four << four << L {}
                               << QStringList { "ann: 1", "ann: 2", "ann: 3", "ann: 4" };
    }
}

void tst_RoomRules::datagramsUnderRules()
{
    QFETCH(RoomRules, rules);
    QFETCH(QByteArray, from);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QList<QByteArray>, annGets);
    QFETCH(QList<QByteArray>, bobGets);
    QFETCH(QList<QByteArray>, outsideGets);
    QFETCH(QStringList, logged);

    RuledRoom room(rules);
    UdpPeer outside;
    UdpPeer &sender = from == "ann" ? *room.ann : outside;
    for (const QByteArray &text : sent)
        sender.send(text, room.port);
    room.bob->send(Sentinel, room.port);

    const QList<QByteArray> annSaw = room.ann->textsBefore(Sentinel);
    const QList<QByteArray> bobSaw = room.bob->textsBefore(Sentinel);
    QCOMPARE(annSaw, annGets);
    QCOMPARE(bobSaw, bobGets);
    QCOMPARE(RuledRoom::arrivedAt(outside), outsideGets);
    for (QString &line : logged)
        line.replace(QStringLiteral("{stranger}"), QString::number(outside.port()));
    QCOMPARE(room.newLog(), logged);

    checkOldClientSees(annSaw, "ann", sent);
    checkOldClientSees(bobSaw, "bob", sent);
    checkOldClientSees(outsideGets, "x", sent);
}

// A muted user is told once, its lines reach nobody, the list marks it; kicked, it is gone and
// its slot's next user is not muted.
void tst_RoomRules::mutedUserThenKicked()
{
    RuledRoom room(RoomRules {});
    room.tickAndSettle();
    room.window.engine().mute("ann", true);
    QCOMPARE(room.ann->textsBefore(MutedNotice), QList<QByteArray>());
    QTRY_COMPARE(room.list()->item(0)->data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("ann, muted"));
    QCOMPARE(room.list()->item(0)->text(), QStringLiteral("ann")); // the name alone
    QVERIFY(room.list()->item(1)->data(Qt::AccessibleTextRole).isNull());
    QCOMPARE(snapshotOf(room.window.engine()).muted, QList<QByteArray> { "ann" });

    // Silence, a line, silence, a line after the notice's interval: one plain line each
    // interval, and nothing to bob.
    for (int round = 0; round < 3; ++round) {
        room.ann->send("ann: let me speak", room.port);
        room.ann->send("Color_bob", room.port);
        room.bob->send(Sentinel, room.port);
        QCOMPARE(room.bob->textsBefore(Sentinel), QList<QByteArray>());
        QCOMPARE(room.ann->textsBefore(Sentinel),
                 round == 0 ? QList<QByteArray>()
                            : QList<QByteArray> { "Not relayed: the operator has muted you." });
        room.clock.set(room.clock.now().addSecs(6));
    }
    QVERIFY(room.newLog().contains("Muted " + iso("ann") + " (User#1)"));

    // Kicked: told "Close_", its farewell and leave notice come from a source with no slot.
    room.window.engine().kick("ann");
    QCOMPARE(room.ann->textsBefore("Close_"), QList<QByteArray>());
    room.tick();
    QCOMPARE(room.bob->textsBefore("User_bob;"), QList<QByteArray>());
    QTRY_VERIFY(snapshotOf(room.window.engine()).muted.isEmpty());
    room.ann->send("Connect_dan", room.port);
    QCOMPARE(room.ann->textsBefore("Connected dan as User#1"), QList<QByteArray>());
    room.ann->send("dan: free to speak", room.port);
    QCOMPARE(room.bob->textsBefore("dan: free to speak"),
             QList<QByteArray> { "Connected dan as User#1" });

    // Unmuting a name nobody has finds nobody.
    QSignalSpy answered(&room.window.engine(), &relayhall::RelayEngine::muted);
    room.window.engine().mute("ann", false);
    QVERIFY(answered.wait());
    QCOMPARE(answered.first().at(2).toBool(), false);
}

// With fifteen users joined, a taken nick is told so, a new one is told the server is full, and
// a user's own rejoin takes its own slot again.
void tst_RoomRules::oneNickAtTheSlotLimit()
{
    LiveServer server;
    server.window.engine().setRules(rulesOf(false, false, true, 0));
    for (int n = 1; n <= 15; ++n)
        server.join("u" + QByteArray::number(n));
    UdpPeer &last = *server.users.back();
    server.clearAll();

    UdpPeer taken, fresh;
    taken.send("Connect_u3", server.port);
    QCOMPARE(taken.textsBefore("Close_"), QList<QByteArray> { TakenRefusal });
    fresh.send("Connect_u16", server.port);
    QCOMPARE(fresh.textsBefore("Close_"), QList<QByteArray> { FullRefusal });
    last.send("Connect_u15", server.port);
    QCOMPARE(last.textsBefore("Connected u15 as User#15"), QList<QByteArray>());
    // Its nick may change on the way: the slot is its address's.
    last.send("Connect_u15b", server.port);
    QCOMPARE(last.textsBefore("Connected u15b as User#15"), QList<QByteArray>());
    const relayhall::Clients table = server.clients();
    QCOMPARE(table.FindFreeSlot(), 0);
    QCOMPARE(table[15].MyName(), QByteArray("u15b"));
    QCOMPARE(table[16].IsUsed(), false);
}

// A client that crashed and started again on the same port, with the same nick, is the same
// user: one slot, one name in the roster, every time.
void tst_RoomRules::sameNickAfterACrashRestart()
{
    RuledRoom room(rulesOf(true, true, true, 3));
    const quint16 annPort = room.ann->port();
    for (int crash = 0; crash < 3; ++crash) {
        room.ann->close();
        QVERIFY(room.ann->rebind(annPort));
        room.ann->send("Connect_ann", room.port);
        QCOMPARE(room.ann->textsBefore("Connected ann as User#1"), QList<QByteArray>());
        QCOMPARE(room.bob->textsBefore("Connected ann as User#1"), QList<QByteArray>());
        room.tick();
        QCOMPARE(room.bob->textsBefore("User_ann;bob;"), QList<QByteArray>());
        room.ann->clear();
    }
    room.ann->send("ann: back", room.port);
    QCOMPARE(room.bob->textsBefore("ann: back"), QList<QByteArray>());
}

// The largest datagram: a member's own line goes whole; a stranger's is held, and the log names
// only its start.
void tst_RoomRules::longestLines()
{
    RuledRoom room(rulesOf(true, true, true, 3));
    UdpPeer outside;
    outside.send(QByteArray(protocol::MaxDatagramSize, 'y'), room.port);
    room.bob->send(Sentinel, room.port);
    QCOMPARE(room.bob->textsBefore(Sentinel), QList<QByteArray>());
    const QStringList logged = room.newLog();
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.last().size() < 200, qPrintable(logged.last()));
    QVERIFY(logged.last().startsWith("Held back a datagram from 127.0.0.1:"));

    QByteArray line = "ann: ";
    line.append(protocol::MaxDatagramSize - line.size(), 'x');
    room.ann->send(line, room.port);
    QVERIFY(room.bob->waitFor(1));
    QCOMPARE(room.bob->received.first().data.size(), protocol::MaxDatagramSize);
    QCOMPARE(room.bob->received.first().data, line);
}

// Twenty sources, each joining three times as a taken nick: each join its own refusal, no slot
// taken, and the log one entry a source until its interval has passed.
void tst_RoomRules::floodOfTakenJoins()
{
    RuledRoom room(rulesOf(false, false, true, 0));
    std::vector<std::unique_ptr<UdpPeer>> crowd;
    for (int n = 0; n < 20; ++n)
        crowd.push_back(std::make_unique<UdpPeer>());
    for (int round = 0; round < 3; ++round) {
        for (auto &peer : crowd)
            peer->send("Connect_bob", room.port);
    }
    room.bob->send(Sentinel, room.port);
    QCOMPARE(room.bob->textsBefore(Sentinel), QList<QByteArray>());
    for (auto &peer : crowd) {
        QCOMPARE(RuledRoom::arrivedAt(*peer),
                 (QList<QByteArray> { TakenRefusal, "Close_", TakenRefusal, "Close_", TakenRefusal,
                                      "Close_" }));
    }
    const relayhall::Clients table = room.clients();
    QCOMPARE(table.FindFreeSlot(), 3);
    QCOMPARE(table[16].IsUsed(), false);
    QCOMPARE(room.newLog().size(), 20);

    // The tick after the interval says how many more each source tried.
    room.clock.set(room.clock.now().addSecs(5));
    room.tick();
    room.bob->send(Sentinel, room.port);
    room.bob->textsBefore(Sentinel);
    const QStringList logged = room.newLog();
    QCOMPARE(logged.size(), 40);
    QCOMPARE(logged.filter(QStringLiteral("Refused 2 joins from 127.0.0.1:")).size(), 20);
}

// What was held back after a source's entry is counted at the first tick past the interval,
// once; a second silence logs nothing.
void tst_RoomRules::heldBackCountsReachTheLogAtTheTick()
{
    RuledRoom room(rulesOf(true, true, false, 0));
    UdpPeer outside;
    for (int n = 0; n < 5; ++n)
        outside.send("noise " + QByteArray::number(n), room.port);
    room.ann->send("not mine", room.port);
    room.ann->send("not mine either", room.port);
    room.bob->send(Sentinel, room.port);
    QCOMPARE(room.ann->textsBefore(Sentinel), QList<QByteArray> { NamesNotice });
    QCOMPARE(room.newLog().size(), 2);

    room.tick(); // within the interval: nothing yet
    room.bob->send(Sentinel, room.port);
    room.bob->textsBefore(Sentinel);
    QCOMPARE(room.newLog().size(), 2);

    const QString port = QString::number(outside.port());
    for (int silence = 0; silence < 2; ++silence) {
        room.clock.set(room.clock.now().addSecs(6));
        room.tick();
        room.bob->send(Sentinel, room.port);
        room.bob->textsBefore(Sentinel);
        QCOMPARE(room.newLog(),
                 (QStringList { "Held back a datagram from 127.0.0.1:" + port
                                    + ", which holds no slot: " + iso("noise 0"),
                                "Held back a line from " + iso("ann")
                                    + " (User#1): not begun with \"" + iso("ann") + ": \"",
                                "Held back a line from " + iso("ann")
                                    + " (User#1) since the last entry: not begun with \""
                                    + iso("ann") + ": \"",
                                "Held back 4 datagrams from 127.0.0.1:" + port
                                    + ", which holds no slot, since the last entry; the last: "
                                    + iso("noise 4") }));
    }
}

// The limit holds for any five seconds, not per fixed window: a line is relayed again once the
// oldest of the last N is five seconds old, and the notice comes once an interval.
void tst_RoomRules::floodLimitIsPerFiveSeconds()
{
    RuledRoom room(rulesOf(false, false, false, 3));
    const QDateTime start = room.clock.now();
    const auto at = [&](int ms) { room.clock.set(start.addMSecs(ms)); };
    UdpPeer outside; // the sentinel's sender: bob is held to the limit too
    const auto say = [&](const QByteArray &line) {
        room.ann->send(line, room.port);
        outside.send(Sentinel, room.port);
        const bool relayed = room.bob->textsBefore(Sentinel) == QList<QByteArray> { line };
        room.ann->takeArrived();
        return relayed;
    };
    at(0);
    QVERIFY(say("ann: a"));
    at(3000);
    QVERIFY(say("ann: b"));
    QVERIFY(say("ann: c"));
    QVERIFY(!say("ann: d"));
    at(4999);
    QVERIFY(!say("ann: e"));
    at(5000); // "a" is five seconds old
    QVERIFY(say("ann: f"));
    QVERIFY(!say("ann: g"));
    at(8000); // b and c are
    QVERIFY(say("ann: h"));
    QVERIFY(say("ann: i"));
    QVERIFY(!say("ann: j"));
    QCOMPARE(room.ann->texts().count(FloodNotice), 2); // at 3000, and at 8000
}

void tst_RoomRules::nickProblems_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QString>("problem"); // empty: it may join
    QTest::newRow("plain") << QByteArray("ann") << QString();
    QTest::newRow("a blank inside") << QByteArray("mary jane") << QString();
    QTest::newRow("a colon alone") << QByteArray("ann:x") << QString();
    QTest::newRow("64 characters") << QByteArray(64, 'a') << QString();
    QTest::newRow("Close_ itself") << QByteArray("Close_") << QString();
    QTest::newRow("a command's prefix in the middle") << QByteArray("aDrop_b") << QString();
    QTest::newRow("empty") << QByteArray() << "it is empty";
    QTest::newRow("65 characters") << QByteArray(65, 'a') << "it is longer than 64 characters";
    QTest::newRow(";") << QByteArray("a;b") << "it holds \";\"";
    QTest::newRow("line break") << QByteArray("ann\r\n")
                                << "it holds a line break or another control character";
    QTest::newRow("tab") << QByteArray("a\tb")
                         << "it holds a line break or another control "
                            "character";
    QTest::newRow("underscore first") << QByteArray("_bob") << "it begins with \"_\"";
    for (const char *prefix : { "Connect_", "Bye_", "Drop_", "Color_", "User_" }) {
        QTest::newRow(prefix) << QByteArray(prefix) + "x"
                              << QStringLiteral("it begins with the command \"%1\"").arg(prefix);
    }
    QTest::newRow("speaks as another") << QByteArray("bob: hi") << "it holds \": \"";
}

void tst_RoomRules::nickProblems()
{
    QFETCH(QByteArray, nick);
    QFETCH(QString, problem);
    QCOMPARE(relayhall::nickProblem(nick).value_or(QString()), problem);
}

// What an operator's status report lists, and what the log says of each change.
void tst_RoomRules::rulesAsAStatusNamesThem()
{
    QCOMPARE(relayhall::describeRules(RoomRules()), QStringLiteral("none"));
    QCOMPARE(relayhall::describeRules(rulesOf(true, true, true, 10)),
             QStringLiteral("members only, names owned, one nick one user, flood limit 10 lines "
                            "per 5 s"));
    QCOMPARE(relayhall::ruleChanges(rulesOf(true, false, false, 10), rulesOf(true, true, false, 0)),
             (QStringList { "Room rule: names owned is on", "Room rule: flood limit is off" }));
    QCOMPARE(relayhall::ruleChanges(RoomRules(), RoomRules()), QStringList());
}

QTEST_MAIN(tst_RoomRules)
#include "tst_roomrules.moc"

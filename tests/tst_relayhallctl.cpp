#include "managerstandin.h"
#include "udppeer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// relayhallctl against a real relayhalld with real users on loopback: every command, what the
// users receive, what the log says, the exit status and the output, in lines and in JSON; the
// settings it changes at work; and under a stand-in for the service manager, a command during
// a reload and a setting across a crash.
class tst_Relayhallctl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void options_data();
    void options();
    void commands_data();
    void commands();
    void noServerToTalkTo();
    void aNickAStrangerChoseIsShownSafely();
    void theSettingsActAndStatusSaysWhereTheyCameFrom();
    void aMutedUserIsHeardByNobodyUntilUnmuted();
    void aCommandDuringAReloadIsServedByTheNewProgram();
    void aSettingHoldsAcrossACrashRestart();
    void aSocketFileRemovedIsMadeAgainAtTheReload();
};

namespace {

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// relayhallctl with the runtime directory given, as relayhalld run by hand by the same user.
Run relayhallctl(const QString &runtime, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(RELAYHALLCTL), arguments);
    if (!process.waitForStarted() || !process.waitForFinished(20000))
        return {};
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

// The log of a relayhalld, read as it comes.
struct Log
{
    QProcess &process;
    QByteArray text;
    // Waits, bounded, until the log holds the text; false when it does not come.
    bool waitFor(const QByteArray &wanted, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            text += process.readAllStandardOutput();
            if (text.contains(wanted))
                return true;
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }
};

// relayhalld run by hand, on a free port, its runtime directory a folder of the test's.
struct Daemon
{
    QTemporaryDir runtime;
    const quint16 port = UdpPeer::freePort();
    QProcess process;
    Log log { process, {} };

    explicit Daemon(const QStringList &options = {})
    {
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(RELAYHALLD),
                      QStringList { "--port", QString::number(port) } + options);
        process.waitForStarted();
        log.waitFor("the operator's console listens at");
    }
    ~Daemon()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    Run ctl(const QStringList &arguments) { return relayhallctl(runtime.path(), arguments); }
};

void join(quint16 port, const QList<UdpPeer *> &users, const QList<QByteArray> &nicks)
{
    for (qsizetype i = 0; i < users.size(); ++i) {
        users[i]->send("Connect_" + nicks[i], port);
        QCOMPARE(users[i]->textsBefore("Connected " + nicks[i] + " as User#").size(), 0);
    }
    // Each of the others hears the last join too: taken, so that nothing of the joins is left
    // on its way.
    for (qsizetype i = 0; i + 1 < users.size(); ++i)
        users[i]->textsBefore("Connected " + nicks.last() + " as User#");
    for (UdpPeer *user : users)
        user->clear();
}

// What came, but the roster that relayhalld's own tick sends every five seconds.
QList<QByteArray> withoutRosters(QList<QByteArray> texts)
{
    texts.removeIf([](const QByteArray &text) { return text.startsWith("User_"); });
    return texts;
}

QJsonObject jsonOf(const QByteArray &out)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(out, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        QTest::qFail("the output is not one JSON object", __FILE__, __LINE__);
    return document.object();
}

} // namespace

void tst_Relayhallctl::initTestCase()
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            "unix:path=" + QDir::temp().filePath(QStringLiteral("relayhall-no-bus")).toUtf8());
}

void tst_Relayhallctl::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says"); // on standard output for status 0, on error otherwise
    QTest::newRow("help") << QStringList { "--help" } << 0 << QByteArray("kick NICK | #SLOT");
    QTest::newRow("version") << QStringList { "--version" } << 0
                             << QByteArray("relayhallctl " RELAYHALL_VERSION "\n");
    QTest::newRow("no command") << QStringList {} << 2 << QByteArray("no command given");
    QTest::newRow("unknown command") << QStringList { "reboot" } << 2 << QByteArray("'reboot'");
    QTest::newRow("unknown option")
        << QStringList { "--loud", "status" } << 2 << QByteArray("unknown option '--loud'");
    QTest::newRow("status with an argument")
        << QStringList { "status", "now" } << 2 << QByteArray("status takes no argument");
    QTest::newRow("kick without a nick") << QStringList { "kick" } << 2 << QByteArray("kick takes");
    QTest::newRow("slot 0") << QStringList { "kick", "#0" } << 2 << QByteArray("#1 to #15");
    QTest::newRow("slot 16") << QStringList { "kick", "#16" } << 2 << QByteArray("#1 to #15");
    QTest::newRow("slot +1") << QStringList { "kick", "#+1" } << 2 << QByteArray("#1 to #15");
    QTest::newRow("say nothing") << QStringList { "say" } << 2 << QByteArray("say needs a text");
    QTest::newRow("guard maybe") << QStringList { "guard", "maybe" } << 2
                                 << QByteArray("guard takes on or off");
    QTest::newRow("idle limit 0") << QStringList { "idle-limit", "0" } << 2
                                  << QByteArray("from 1 to 525600, or off, not '0'");
    QTest::newRow("idle limit past a year")
        << QStringList { "idle-limit", "525601" } << 2 << QByteArray("not '525601'");
    QTest::newRow("idle limit with a sign")
        << QStringList { "idle-limit", "+5" } << 2 << QByteArray("not '+5'");
    QTest::newRow("idle limit in words")
        << QStringList { "idle-limit", "5m" } << 2 << QByteArray("not '5m'");
    QTest::newRow("a bad usage in JSON")
        << QStringList { "--json", "guard" } << 2 << QByteArray("guard takes on or off");
}

void tst_Relayhallctl::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    QTemporaryDir nowhere;
    const Run run = relayhallctl(nowhere.path(), arguments);
    QCOMPARE(run.status, status);
    if (status == 0) {
        QVERIFY2(run.out.contains(says), run.out.constData());
        QCOMPARE(run.err, QByteArray());
        return;
    }
    QVERIFY2(run.err.startsWith("relayhallctl: ") && run.err.contains(says)
                 && run.err.count('\n') == 1,
             run.err.constData());
    if (arguments.contains(u"--json"))
        QCOMPARE(jsonOf(run.out).value("status").toInt(), status);
    else
        QCOMPARE(run.out, QByteArray());
}

void tst_Relayhallctl::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    // In the output (standard output when done, standard error when not; the compact JSON
    // document with --json).
    QTest::addColumn<QByteArray>("says");
    // What ann receives after the command, up to the first "Close_" or the sentinel line that
    // cat sends after it.
    QTest::addColumn<QList<QByteArray>>("annReceives");
    QTest::addColumn<QByteArray>("logged"); // the log's notice; empty: none
    using Texts = QList<QByteArray>;
    const QByteArray close = "Close_";
    // Joined: ann (slot 1), bob (2), bob again (3), cat (4).
    QTest::newRow("status") << QStringList { "status" } << 0
                            << QByteArray("users joined         4 of 15\n") << Texts {}
                            << QByteArray();
    QTest::newRow("users") << QStringList { "users" } << 0
                           << QByteArray("   3  \xe2\x81\xa8"
                                         "bob\xe2\x81\xa9   127.0.0.1:")
                           << Texts {} << QByteArray();
    QTest::newRow("kick by nick") << QStringList { "kick", "ann" } << 0
                                  << QByteArray("Kicked \xe2\x81\xa8"
                                                "ann\xe2\x81\xa9 from slot 1 (127.0.0.1:")
                                  << Texts { close }
                                  << QByteArray(
                                         "relayhallctl: root kicked ann from slot 1 (127.0.0.1:");
    QTest::newRow("kick by slot") << QStringList { "kick", "#1" } << 0 << QByteArray("from slot 1")
                                  << Texts { close }
                                  << QByteArray("relayhallctl: root kicked ann from slot 1");
    QTest::newRow("kick of a nick two share")
        << QStringList { "kick", "bob" } << 1
        << QByteArray("2 users have that nick: kick one by its slot (#2, #3)\n  #1   "
                      "\xe2\x81\xa8"
                      "ann\xe2\x81\xa9\n")
        << Texts {} << QByteArray();
    QTest::newRow("kick of a nick nobody has")
        << QStringList { "kick", "dan" } << 1 << QByteArray("nobody joined has that nick\n  #1")
        << Texts {} << QByteArray();
    QTest::newRow("kick of a free slot")
        << QStringList { "kick", "#9" } << 1 << QByteArray("slot 9 is free") << Texts {}
        << QByteArray();
    QTest::newRow("kick of a nick that reads as a slot")
        << QStringList { "kick", "--nick", "#1" } << 1 << QByteArray("nobody joined has that nick")
        << Texts {} << QByteArray();
    QTest::newRow("say") << QStringList { "say", "the", "server", "goes", "down", "at", "five" }
                         << 0
                         << QByteArray("Said to 4 users: Relayhall: the server goes down at five")
                         << Texts { "Relayhall: the server goes down at five\r\n" }
                         << QByteArray("relayhallctl: root said to 4 users: Relayhall: the server "
                                       "goes down at five");
    QTest::newRow("say of an option's name")
        << QStringList { "say", "--json", "is", "for", "scripts" } << 0
        << QByteArray("Said to 4 users: Relayhall: --json is for scripts")
        << Texts { "Relayhall: --json is for scripts\r\n" } << QByteArray("root said");
    QTest::newRow("say in the code page")
        << QStringList { "say", "5 \xe2\x82\xac" } << 0 << QByteArray("Said to 4 users")
        << Texts { "Relayhall: 5 \x80\r\n" }
        << QByteArray("root said to 4 users: Relayhall: 5 \xe2\x82\xac");
    QTest::newRow("say a drop of nobody joined")
        << QStringList { "say", "Drop_dan" } << 0 << QByteArray("Said to 4 users")
        << Texts { "Relayhall: Drop_dan\r\n" } << QByteArray("root said");
    for (const char *order : { "Close_", "User_ann;bob;", "User_", "Drop_ann", "Color_bob" })
        QTest::addRow("say %s", order)
            << QStringList { "say", order } << 1 << QByteArray("relayhallctl: not said: ")
            << Texts {} << QByteArray();
    QTest::newRow("say two lines") << QStringList { "say", "one\r\ntwo" } << 1
                                   << QByteArray("U+000d") << Texts {} << QByteArray();
    QTest::newRow("say an escape") << QStringList { "say", "\x1b[2J" } << 1 << QByteArray("U+001b")
                                   << Texts {} << QByteArray();
    QTest::newRow("say beyond the code page")
        << QStringList { "say", "\xe2\x98\x83" } << 1 << QByteArray("Windows-1252") << Texts {}
        << QByteArray();
    QTest::newRow("say 1001 characters")
        << QStringList { "say", QString(1001, u'x') } << 1
        << QByteArray("longer than 1000 characters") << Texts {} << QByteArray();
    QTest::newRow("say 1000 characters")
        << QStringList { "say", QString(1000, u'x') } << 0 << QByteArray("Said to 4 users")
        << Texts { "Relayhall: " + QByteArray(1000, 'x') + "\r\n" } << QByteArray("root said");
    QTest::newRow("guard on") << QStringList { "guard", "on" } << 0
                              << QByteArray("The guard is on.\n") << Texts {}
                              << QByteArray("relayhallctl: root turned the guard on");
    QTest::newRow("guard off") << QStringList { "guard", "off" } << 0
                               << QByteArray("The guard is off.\n") << Texts {}
                               << QByteArray("relayhallctl: root turned the guard off");
    QTest::newRow("idle limit") << QStringList { "idle-limit", "10" } << 0
                                << QByteArray("The idle limit is 10 minutes.\n") << Texts {}
                                << QByteArray(
                                       "relayhallctl: root set the idle limit to 10 minutes");
    QTest::newRow("idle limit of a year")
        << QStringList { "idle-limit", "525600" } << 0
        << QByteArray("The idle limit is 525600 minutes.\n") << Texts {}
        << QByteArray("root set the idle limit to 525600 minutes");
    QTest::newRow("idle limit off")
        << QStringList { "idle-limit", "off" } << 0 << QByteArray("The idle limit is off.\n")
        << Texts {} << QByteArray("relayhallctl: root turned the idle limit off");
    QTest::newRow("status in JSON") << QStringList { "--json", "status" } << 0
                                    << QByteArray("\"users\":4") << Texts {} << QByteArray();
    QTest::newRow("users in JSON")
        << QStringList { "users", "--json" } << 0
        << QByteArray("{\"address\":\"127.0.0.1\",\"idleSeconds\":0,\"joinedSeconds\":0,"
                      "\"muted\":false,\"nick\":\"bob\",")
        << Texts {} << QByteArray();
    QTest::newRow("kick in JSON") << QStringList { "--json", "kick", "#1" } << 0
                                  << QByteArray("\"nick\":\"ann\"") << Texts { close }
                                  << QByteArray("root kicked ann");
    QTest::newRow("kick of a shared nick in JSON")
        << QStringList { "--json", "kick", "bob" } << 1 << QByteArray("\"matches\":[2,3]")
        << Texts {} << QByteArray();
    QTest::newRow("say in JSON") << QStringList { "--json", "say", "hi" } << 0
                                 << QByteArray(
                                        "\"said\":\"Relayhall: hi\",\"status\":0,\"users\":4")
                                 << Texts { "Relayhall: hi\r\n" } << QByteArray("root said");
    QTest::newRow("a refused say in JSON")
        << QStringList { "--json", "say", "Close_" } << 1 << QByteArray("\"status\":1") << Texts {}
        << QByteArray();
    QTest::newRow("the idle limit in JSON")
        << QStringList { "--json", "idle-limit", "7" } << 0 << QByteArray("\"idleLimit\":7")
        << Texts {} << QByteArray("root set the idle limit to 7 minutes");

    const QByteArray mutedLine = "The operator has muted you: your lines are not relayed.";
    QTest::newRow("rule on") << QStringList { "rule", "members-only", "on" } << 0
                             << QByteArray("The rule members-only is on.\n") << Texts {}
                             << QByteArray("relayhallctl: root turned the rule members-only on");
    QTest::newRow("rule off") << QStringList { "rule", "one-nick", "off" } << 0
                              << QByteArray("The rule one-nick is off.\n") << Texts {}
                              << QByteArray("relayhallctl: root turned the rule one-nick off");
    QTest::newRow("flood limit") << QStringList { "rule", "flood-limit", "25" } << 0
                                 << QByteArray("The rule flood-limit is 25.\n") << Texts {}
                                 << QByteArray("relayhallctl: root set the rule flood-limit to 25");
    QTest::newRow("flood limit at its most")
        << QStringList { "rule", "flood-limit", "10000" } << 0
        << QByteArray("The rule flood-limit is 10000.\n") << Texts {}
        << QByteArray("root set the rule flood-limit to 10000");
    QTest::newRow("flood limit off")
        << QStringList { "rule", "flood-limit", "off" } << 0
        << QByteArray("The rule flood-limit is off.\n") << Texts {}
        << QByteArray("relayhallctl: root turned the rule flood-limit off");
    QTest::newRow("flood limit past its most")
        << QStringList { "rule", "flood-limit", "10001" } << 2
        << QByteArray("flood-limit takes a number from 1 to 10000, or off") << Texts {}
        << QByteArray();
    QTest::newRow("flood limit 0")
        << QStringList { "rule", "flood-limit", "0" } << 2 << QByteArray("from 1 to 10000, or off")
        << Texts {} << QByteArray();
    QTest::newRow("flood limit on")
        << QStringList { "rule", "flood-limit", "on" } << 2 << QByteArray("from 1 to 10000, or off")
        << Texts {} << QByteArray();
    QTest::newRow("catch-up at its most")
        << QStringList { "rule", "catch-up", "50" } << 0 << QByteArray("The rule catch-up is 50.\n")
        << Texts {} << QByteArray("relayhallctl: root set the rule catch-up to 50");
    QTest::newRow("catch-up past its most")
        << QStringList { "rule", "catch-up", "51" } << 2
        << QByteArray("catch-up takes a number from 1 to 50, or off") << Texts {} << QByteArray();
    QTest::newRow("a switch given a number")
        << QStringList { "rule", "members-only", "1" } << 2
        << QByteArray("members-only is on or off") << Texts {} << QByteArray();
    QTest::newRow("no such rule")
        << QStringList { "rule", "quiet", "on" } << 2
        << QByteArray("no rule 'quiet': the rules are members-only, names-owned, one-nick, "
                      "flood-limit, catch-up")
        << Texts {} << QByteArray();
    QTest::newRow("rule without a value")
        << QStringList { "rule", "members-only" } << 2
        << QByteArray("rule takes a rule and on, off") << Texts {} << QByteArray();
    QTest::newRow("rule with a sign") << QStringList { "rule", "flood-limit", "-5" } << 2
                                      << QByteArray("not '-5'") << Texts {} << QByteArray();
    QTest::newRow("mute by nick") << QStringList { "mute", "ann" } << 0
                                  << QByteArray("Muted \xe2\x81\xa8"
                                                "ann\xe2\x81\xa9 in slot #1.\n")
                                  << Texts { mutedLine }
                                  << QByteArray("relayhallctl: root muted ann in slot #1");
    QTest::newRow("mute by slot") << QStringList { "mute", "#1" } << 0 << QByteArray("in slot #1")
                                  << Texts { mutedLine }
                                  << QByteArray("relayhallctl: root muted ann in slot #1");
    QTest::newRow("mute of a nick two share")
        << QStringList { "mute", "bob" } << 0 << QByteArray("in slot #2, #3") << Texts {}
        << QByteArray("relayhallctl: root muted bob in slot #2, #3");
    QTest::newRow("mute of a nick nobody has")
        << QStringList { "mute", "dan" } << 1 << QByteArray("nobody joined has that nick\n  #1")
        << Texts {} << QByteArray();
    QTest::newRow("mute of a free slot")
        << QStringList { "mute", "#9" } << 1 << QByteArray("slot 9 is free") << Texts {}
        << QByteArray();
    QTest::newRow("mute of a slot past the last")
        << QStringList { "mute", "#16" } << 2 << QByteArray("a slot is #1 to #15") << Texts {}
        << QByteArray();
    QTest::newRow("unmute of one not muted")
        << QStringList { "unmute", "ann" } << 0 << QByteArray("in slot #1.\n") << Texts {}
        << QByteArray("relayhallctl: root unmuted ann in slot #1");
    QTest::newRow("rule in JSON") << QStringList { "--json", "rule", "flood-limit", "9" } << 0
                                  << QByteArray("\"rule\":\"flood-limit\",\"status\":0,"
                                                "\"value\":9")
                                  << Texts {} << QByteArray("root set the rule flood-limit to 9");
    // The engine mutes a name: a slot's, every user's who has it.
    QTest::newRow("mute in JSON") << QStringList { "--json", "mute", "#3" } << 0
                                  << QByteArray("\"muted\":true,\"nick\":\"bob\",\"slots\":[2,3]")
                                  << Texts {} << QByteArray("root muted bob in slot #2, #3");
}

void tst_Relayhallctl::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    QFETCH(QList<QByteArray>, annReceives);
    QFETCH(QByteArray, logged);
    Daemon daemon;
    UdpPeer ann, bob, bob2, cat;
    join(daemon.port, { &ann, &bob, &bob2, &cat }, { "ann", "bob", "bob", "cat" });

    const Run run = daemon.ctl(arguments);
    QCOMPARE(run.status, status);
    // A say says what follows it, --json too.
    const bool json = arguments.first() == u"--json"
        || (arguments.contains(u"--json") && arguments.first() != u"say");
    if (json) {
        const QJsonObject answer = jsonOf(run.out);
        QCOMPARE(answer.value("status").toInt(), status);
        QVERIFY(!answer.value("message").toString().isEmpty());
        const QByteArray compact = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        QVERIFY2(compact.contains(says), compact.constData());
    } else {
        const QByteArray &shown = status == 0 ? run.out : run.err;
        QVERIFY2(shown.contains(says), shown.constData());
        QCOMPARE(status == 0 ? run.err : run.out, QByteArray());
    }

    cat.send("cat: sentinel", daemon.port);
    const bool kicked = annReceives.contains("Close_");
    QList<QByteArray> received
        = withoutRosters(ann.textsBefore(kicked ? "Close_" : "cat: sentinel"));
    if (kicked)
        received.append("Close_");
    QCOMPARE(received, annReceives);
    QVERIFY(daemon.log.waitFor("cat: sentinel"));
    if (logged.isEmpty())
        QVERIFY2(!daemon.log.text.contains("relayhallctl:"), daemon.log.text.constData());
    else
        QVERIFY2(daemon.log.text.contains(logged), daemon.log.text.constData());
    QCOMPARE(daemon.log.text.count("relayhallctl:"), logged.isEmpty() ? 0 : 1);
}

void tst_Relayhallctl::noServerToTalkTo()
{
    Daemon daemon;
    QVERIFY(daemon.ctl({ "status" }).status == 0);
    // Killed: its socket file is left, and nothing listens there.
    daemon.process.kill();
    QVERIFY(daemon.process.waitForFinished());
    for (const QStringList &arguments :
         { QStringList { "status" }, QStringList { "--json", "kick", "ann" } }) {
        const Run run = daemon.ctl(arguments + QStringList {});
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.startsWith("relayhallctl: relayhalld is not running")
                     && run.err.count('\n') == 1,
                 run.err.constData());
    }
    QTemporaryDir empty;
    const Run none = relayhallctl(empty.path(), { "--socket", empty.filePath("control"), "users" });
    QCOMPARE(none.status, 3);
    QVERIFY(none.err.startsWith("relayhallctl: relayhalld is not running"));
}

void tst_Relayhallctl::aNickAStrangerChoseIsShownSafely()
{
    Daemon daemon;
    UdpPeer ann, stranger;
    const QByteArray nick = "\x1b[2J%2\x9d"
                            "evil\r\n";
    join(daemon.port, { &ann, &stranger }, { "ann", nick });
    const Run users = daemon.ctl({ "users" });
    QCOMPARE(users.status, 0);
    QVERIFY2(users.out.contains("\\x1b[2J%2") && !users.out.contains('\x1b')
                 && !users.out.contains("\r"),
             users.out.constData());
    const Run kick = daemon.ctl({ "kick", "#2" });
    QCOMPARE(kick.status, 0);
    QVERIFY2(kick.out.startsWith("Kicked \xe2\x81\xa8\\x1b[2J%2")
                 && kick.out.contains("from slot 2 (") && !kick.out.contains('\x1b'),
             kick.out.constData());
    QCOMPARE(withoutRosters(stranger.textsBefore("Close_")), QList<QByteArray>());
    QVERIFY(daemon.log.waitFor("relayhallctl: root kicked \\x1b[2J%2"));
}

void tst_Relayhallctl::theSettingsActAndStatusSaysWhereTheyCameFrom()
{
    Daemon daemon({ "--idle-limit", "5" });
    UdpPeer ann, bob;
    join(daemon.port, { &ann, &bob }, { "ann", "bob" });
    const Run first = daemon.ctl({ "status" });
    QCOMPARE(first.status, 0);
    QVERIFY2(first.out.contains("guard                off (from the command line)\n")
                 && first.out.contains("idle limit           5 minutes (from the command line)\n"),
             first.out.constData());
    // On and off again, every time as the window's check box: a guarded drop is intercepted.
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(daemon.ctl({ "guard", "on" }).status, 0);
        bob.send("Drop_ann", daemon.port);
        QCOMPARE(withoutRosters(ann.textsBefore("Nimbalo Server Intercepted 'Drop_ann' command!")),
                 QList<QByteArray>());
        const QJsonObject status = jsonOf(daemon.ctl({ "--json", "status" }).out);
        const QJsonObject guard = status.value("settings").toObject().value("guard").toObject();
        QCOMPARE(guard.value("origin").toString(), QStringLiteral("relayhallctl"));
        QCOMPARE(guard.value("by").toString(), QStringLiteral("root"));
        QVERIFY(QDateTime::fromString(guard.value("at").toString(), Qt::ISODate).isValid());
        QCOMPARE(daemon.ctl({ "guard", "off" }).status, 0);
        bob.send("Color_ann", daemon.port);
        QCOMPARE(withoutRosters(ann.textsBefore("Color_ann")), QList<QByteArray>());
    }
    QCOMPARE(daemon.ctl({ "idle-limit", "off" }).status, 0);
    const Run last = daemon.ctl({ "status" });
    QVERIFY2(last.out.contains("idle limit           off (set with relayhallctl by root at "),
             last.out.constData());
    // Unguarded, a drop does what it always did: it reaches ann, whose program obeys it.
    bob.send("Drop_ann", daemon.port);
    QCOMPARE(withoutRosters(ann.textsBefore("Drop_ann")), QList<QByteArray>());
}

// Mute, a line, unmute, a line, again: the table marks the mute, the others hear nothing of
// the muted user's lines, and the rule set beside it (members only) keeps its own work.
void tst_Relayhallctl::aMutedUserIsHeardByNobodyUntilUnmuted()
{
    Daemon daemon;
    UdpPeer ann, bob;
    join(daemon.port, { &ann, &bob }, { "ann", "bob" });
    QCOMPARE(daemon.ctl({ "rule", "members-only", "on" }).status, 0);
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(daemon.ctl({ "mute", "ann" }).status, 0);
        const Run users = daemon.ctl({ "users" });
        const QList<QByteArray> rows = users.out.split('\n');
        QVERIFY2(rows.size() > 2 && rows[1].endsWith("  muted") && !rows[2].contains("muted"),
                 users.out.constData());
        ann.send("ann: nobody hears this", daemon.port);
        bob.send("bob: a sentinel", daemon.port);
        QCOMPARE(withoutRosters(bob.textsBefore("bob: a sentinel")), QList<QByteArray>());
        QCOMPARE(daemon.ctl({ "unmute", "#1" }).status, 0);
        QVERIFY(!daemon.ctl({ "users" }).out.contains("muted"));
        const QByteArray heard = "ann: heard again " + QByteArray::number(round);
        ann.send(heard, daemon.port);
        QCOMPARE(withoutRosters(bob.textsBefore(heard)), QList<QByteArray>());
    }
    // The last line of the last round is the log's sentinel: every entry before it is read.
    QVERIFY(daemon.log.waitFor("ann: heard again 2"));
    QCOMPARE(daemon.log.text.count("relayhallctl: root muted ann in slot #1"), 3);
    QCOMPARE(daemon.log.text.count("relayhallctl: root unmuted ann in slot #1"), 3);
}

namespace {

// The rules of a status, in the order of the server's table.
QJsonArray rulesIn(const QJsonObject &status)
{
    return status.value("settings").toObject().value("rules").toArray();
}

// relayhalld under a stand-in for the service manager, with a runtime directory as the unit's.
struct ManagedDaemon
{
    QTemporaryDir folder;
    const QString notify = folder.filePath(QStringLiteral("notify"));
    const QString runtime = folder.filePath(QStringLiteral("run"));
    const QString socket = runtime + QStringLiteral("/control");
    ManagerStandIn manager { notify };
    const quint16 port = UdpPeer::freePort();

    ManagedDaemon() { QDir().mkpath(runtime); }

    // Starts a run, handed the store's socket and state when it holds them.
    void start(QProcess &process, const QStringList &extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), notify);
        environment.insert(QStringLiteral("RUNTIME_DIRECTORY"), runtime);
        const QStringList arguments { "--port", QString::number(port) };
        if (!manager.stored.contains("socket")) {
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral(RELAYHALLD), arguments + extra);
            process.waitForStarted();
            return;
        }
        // Everything the store holds, at 3 and up, as the service manager hands it.
        const QList<QByteArray> names = manager.stored.keys();
        std::vector<int> from;
        for (const QByteArray &name : names)
            from.push_back(::fcntl(manager.stored.value(name), F_DUPFD_CLOEXEC, 20));
        environment.insert(QStringLiteral("LISTEN_FDS"), QString::number(names.size()));
        environment.insert(QStringLiteral("LISTEN_FDNAMES"),
                           QString::fromLatin1(QByteArrayList(names).join(':')));
        process.setChildProcessModifier([from] {
            for (std::size_t i = 0; i < from.size(); ++i)
                ::dup2(from[i], 3 + int(i));
        });
        process.setProcessEnvironment(environment);
        process.start(
            QStringLiteral("sh"),
            QStringList { "-c", "LISTEN_PID=$$ exec \"$0\" \"$@\"", QStringLiteral(RELAYHALLD) }
                + arguments + extra);
        process.waitForStarted();
        for (const int fd : from)
            ::close(fd);
    }
    Run ctl(const QStringList &arguments)
    {
        return relayhallctl(folder.path(), QStringList { "--socket", socket } + arguments);
    }
};

} // namespace

void tst_Relayhallctl::aCommandDuringAReloadIsServedByTheNewProgram()
{
    ManagedDaemon managed;
    QVERIFY(managed.manager.isBound());
    QProcess daemon;
    managed.start(daemon);
    QVERIFY(managed.manager.waitFor("READY=1"));
    UdpPeer ann;
    join(managed.port, { &ann }, { "ann" });
    QVERIFY(managed.manager.waitFor("FDNAME=state"));
    QCOMPARE(managed.ctl({ "guard", "on" }).status, 0);
    const QJsonObject guardSet
        = jsonOf(managed.ctl({ "--json", "status" }).out).value("settings")["guard"].toObject();
    QCOMPARE(guardSet.value("origin").toString(), QStringLiteral("relayhallctl"));
    QCOMPARE(managed.ctl({ "rule", "flood-limit", "40" }).status, 0);
    const QJsonObject floodSet
        = rulesIn(jsonOf(managed.ctl({ "--json", "status" }).out))[3].toObject();
    QCOMPARE(floodSet.value("value").toInt(), 40);
    // Reload after reload, a command sent as each begins.
    for (int reload = 0; reload < 3; ++reload) {
        managed.manager.messages.clear();
        ::kill(pid_t(daemon.processId()), SIGHUP);
        QVERIFY(managed.manager.waitFor("RELOADING=1"));
        const Run run = managed.ctl({ "--json", "status" });
        QVERIFY2(run.status == 0, run.err.constData());
        const QJsonObject status = jsonOf(run.out);
        QCOMPARE(status.value("users").toInt(), 1);
        const QJsonObject guard = status.value("settings").toObject().value("guard").toObject();
        QCOMPARE(guard, guardSet); // on, by the same user at the same time
        QCOMPARE(rulesIn(status)[3].toObject(), floodSet);
        QVERIFY(managed.manager.messages.contains("READY=1") || managed.manager.waitFor("READY=1"));
        QCOMPARE(daemon.state(), QProcess::Running); // the same process, the program anew
    }
    QCOMPARE(managed.ctl({ "kick", "ann" }).status, 0);
    QCOMPARE(withoutRosters(ann.textsBefore("Close_")), QList<QByteArray>());
    Log log { daemon, {} };
    QVERIFY(log.waitFor("relayhallctl: root kicked ann from slot 1"));
    ::kill(pid_t(daemon.processId()), SIGTERM);
    QVERIFY(daemon.waitForFinished(10000));
    QVERIFY2(!QFile::exists(managed.socket), "a stop leaves no socket behind");
}

void tst_Relayhallctl::aSettingHoldsAcrossACrashRestart()
{
    ManagedDaemon managed;
    QVERIFY(managed.manager.isBound());
    auto daemon = std::make_unique<QProcess>();
    managed.start(*daemon);
    QVERIFY(managed.manager.waitFor("READY=1"));
    UdpPeer ann, bob;
    join(managed.port, { &ann, &bob }, { "ann", "bob" });
    QCOMPARE(managed.ctl({ "guard", "on" }).status, 0);
    QCOMPARE(managed.ctl({ "rule", "members-only", "on" }).status, 0);
    const QJsonObject statusSet = jsonOf(managed.ctl({ "--json", "status" }).out);
    const QJsonObject guardSet = statusSet["settings"].toObject()["guard"].toObject();
    const QJsonObject membersOnlySet = rulesIn(statusSet)[0].toObject();
    QCOMPARE(membersOnlySet.value("origin").toString(), QStringLiteral("relayhallctl"));
    QCOMPARE(guardSet.value("origin").toString(), QStringLiteral("relayhallctl"));
    QVERIFY(!guardSet.value("by").toString().isEmpty());
    QVERIFY(!guardSet.value("at").toString().isEmpty());
    // Crash after crash, the command line edited between: each restart goes on guarded, by the
    // same user at the same time, and the idle limit the console never touched is the
    // command line's of that start.
    const QList<QStringList> commandLines { { "--idle-limit", "45", "--members-only" },
                                            {},
                                            { "--idle-limit", "7", "--flood-limit", "12" } };
    for (const QStringList &extra : commandLines) {
        QVERIFY(managed.manager.waitFor("FDNAME=state")
                || managed.manager.stored.contains("state"));
        QVERIFY(managed.manager.stored.contains("control"));
        ::kill(pid_t(daemon->processId()), SIGKILL);
        QVERIFY(daemon->waitForFinished(10000));
        QVERIFY2(QFile::exists(managed.socket), "a crash leaves the socket in the store");
        // A command sent while no program runs waits in the socket for the restart.
        const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(managed.socket);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        QCOMPARE(::connect(waiting, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                 0);
        const QByteArray request = "{\"command\":\"status\"}\n";
        QVERIFY(::send(waiting, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL)
                > 0);
        daemon = std::make_unique<QProcess>();
        managed.manager.messages.clear();
        managed.start(*daemon, extra);
        QVERIFY(managed.manager.waitFor("READY=1"));
        QByteArray answer;
        char buffer[4096];
        for (ssize_t got; (got = ::recv(waiting, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, got);
        ::close(waiting);
        QVERIFY2(answer.contains("\"status\":0"), answer.constData());

        const Run run = managed.ctl({ "--json", "status" });
        QCOMPARE(run.status, 0);
        const QJsonObject settings = jsonOf(run.out).value("settings").toObject();
        QCOMPARE(settings.value("guard").toObject(), guardSet);
        const QJsonObject idle = settings.value("idleLimit").toObject();
        QCOMPARE(idle.value("origin").toString(), QStringLiteral("command line"));
        QCOMPARE(idle.value("value"),
                 extra.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(extra[1].toInt()));
        const QJsonArray rules = settings.value("rules").toArray();
        QCOMPARE(rules[0].toObject(), membersOnlySet); // the console's, whatever the command line
        const QJsonObject flood = rules[3].toObject();
        QCOMPARE(flood.value("rule").toString(), QStringLiteral("flood-limit"));
        QCOMPARE(flood.value("origin").toString(), QStringLiteral("command line"));
        QCOMPARE(flood.value("value"),
                 extra.contains("--flood-limit") ? QJsonValue(12) : QJsonValue(QJsonValue::Null));
        // Members only at work: a stranger's line reaches nobody.
        UdpPeer stranger;
        stranger.send("stranger: hello", managed.port);
        bob.send("Drop_ann", managed.port);
        QCOMPARE(withoutRosters(
                     ann.textsBefore("Nimbalo Server Intercepted 'Drop_ann' command!", 10000)),
                 QList<QByteArray>());
    }
    ::kill(pid_t(daemon->processId()), SIGTERM);
    QVERIFY(daemon->waitForFinished(10000));
    QVERIFY2(!QFile::exists(managed.socket), "a stop leaves no socket behind");
    managed.manager.takeWaiting();
    QVERIFY(managed.manager.removed.contains("control"));
    QVERIFY(!managed.manager.stored.contains("control"));
}

// A socket whose file someone removed reaches nobody: the next run makes one anew and the store
// holds that one alone, not both under one name.
void tst_Relayhallctl::aSocketFileRemovedIsMadeAgainAtTheReload()
{
    ManagedDaemon managed;
    QVERIFY(managed.manager.isBound());
    QProcess daemon;
    managed.start(daemon);
    QVERIFY(managed.manager.waitFor("READY=1"));
    QVERIFY(managed.manager.stored.contains("control"));
    for (int reload = 0; reload < 2; ++reload) {
        QVERIFY(QFile::remove(managed.socket));
        managed.manager.removed.clear();
        ::kill(pid_t(daemon.processId()), SIGHUP);
        QVERIFY(managed.manager.waitFor("RELOADING=1"));
        QVERIFY(managed.manager.waitFor("READY=1"));
        QVERIFY(managed.manager.removed.contains("control"));
        QVERIFY(managed.manager.stored.contains("control"));
        QCOMPARE(managed.ctl({ "status" }).status, 0);
    }
    ::kill(pid_t(daemon.processId()), SIGTERM);
    QVERIFY(daemon.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(tst_Relayhallctl)
#include "tst_relayhallctl.moc"

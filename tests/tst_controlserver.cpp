#include "controlserver.h"
#include "engineprobe.h"
#include "relayengine.h"
#include "udppeer.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

// The control socket's server in a real engine with real users on loopback, and the real
// relayhallctl talking to it as root, as a member of the operators' group and as a user
// outside it; and the socket fed garbage, a long line, silence and a crowd while users chat.
class tst_ControlServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void whoMayUseTheSocket_data();
    void whoMayUseTheSocket();
    void aSocketFileOthersMayUseIsNotTrusted_data();
    void aSocketFileOthersMayUseIsNotTrusted();
    void anOutsiderWhoGetsThroughIsRefusedByItsCredentials();
    void badInputGetsAnErrorAndTheConnectionEnds_data();
    void badInputGetsAnErrorAndTheConnectionEnds();
    void silenceAfterSilenceNeverStopsTheNextCommand();
    void aHundredClientsAtOnceHoldUpNeitherTheChatNorACommand();
    void aHandedSocketServesWhatWaitsInIt();
};

namespace {

// A group nobody has, which the test names as the operators': the suite runs as root, which
// may give a socket any group, and a child process may take it as its own.
constexpr gid_t Operators = 54321;
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// A relay engine listening on a free port, with a control server at a socket of its own.
struct Room
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("control"));
    QMutex entriesMutex;
    QStringList entries; // the relay's log
    QStringList notices;
    relayhall::RelayEngine engine { 0, relayhall::systemClock(), TicksByHand,
                                    [this](QStringView entry) {
                                        const QMutexLocker lock(&entriesMutex);
                                        entries.append(entry.toString());
                                    } };
    relayhall::ServerSettings settings; // as relayhalld's hand-over keeps them
    relayhall::SettingsKeeper keeper { [this]() -> const relayhall::ServerSettings & {
                                          return settings;
                                      },
                                       [this](const relayhall::ServerSettings &changed) {
                                           settings = changed;
                                           engine.setSettings(changed);
                                       } };
    std::optional<relayhall::ControlServer> server;
    quint16 port = 0;

    explicit Room(mode_t mode = 0660)
    {
        ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
        QSignalSpy listened(&engine, &relayhall::RelayEngine::listened);
        engine.listen();
        if (!listened.wait(10000))
            qFatal("the engine did not listen");
        port = quint16(listened.first().at(2).toUInt());
        relayhall::ControlContext context;
        context.port = port;
        context.version = QStringLiteral("test");
        context.notice = [this](const QString &entry) { notices.append(entry); };
        context.droppedEntries = [] { return quint64(0); };
        context.operators = Operators;
        server.emplace(engine, keeper, context);
        QString problem;
        if (!server->listen({ path, true }, &problem) || !problem.isEmpty())
            qFatal("no control socket: %s", qPrintable(problem));
        if (mode != 0660)
            ::chmod(QFile::encodeName(path).constData(), mode);
    }
};

QString relayhallctl;
QByteArray groupFile; // the system's groups and the operators' at Operators
bool groupsOfOurOwn = false; // whether a child may see groupFile as the system's

// In the child, before it runs the program: the system's group database with the operators'
// group in it, in a mount namespace of the child's own.
void seeTheOperatorsGroup()
{
    if (::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount(groupFile.constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
        ::_exit(119);
}

// relayhallctl run with the arguments, as the user the modifier makes the child (root: none),
// waited for on the event loop that serves the control socket.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};
Run runCtl(const QStringList &arguments, const std::function<void()> &becomeUser = {})
{
    QProcess process;
    process.setChildProcessModifier([becomeUser] {
        seeTheOperatorsGroup();
        if (becomeUser)
            becomeUser();
    });
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(relayhallctl, arguments);
    if (!process.waitForStarted() || !finished.wait(20000))
        return {};
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

void becomeNobody(bool inGroup)
{
    const gid_t groups[] = { Operators };
    if (::setgroups(inGroup ? 1 : 0, groups) != 0 || ::setgid(NoGroup) != 0
        || ::setuid(Nobody) != 0)
        ::_exit(120);
}

// A client of the test's own: connected, not blocking.
int connectedClient(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray file = QFile::encodeName(path);
    std::memcpy(address.sun_path, file.constData(), std::size_t(file.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        qFatal("cannot connect to the control socket: %s", std::strerror(errno));
    return fd;
}

// What came on the client's socket until its end (the server closed it) or the timeout,
// waited for on the event loop that serves the control socket.
QByteArray readToEnd(int fd, int timeoutMs = 10000)
{
    QByteArray got;
    QEventLoop loop;
    QSocketNotifier readable(fd, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer); // a socket's, or a pipe's
        if (n > 0)
            got.append(buffer, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return got;
}

QJsonObject answerIn(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes.left(bytes.indexOf('\n'))).object();
}

// A request of the test's own, and the answer to it.
QJsonObject ask(const QString &path, const QByteArray &request)
{
    const int fd = connectedClient(path);
    ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
    const QJsonObject answer = answerIn(readToEnd(fd));
    ::close(fd);
    return answer;
}

// The thread sanitizer's runtime cannot follow a child forked to run a program as another user.
#if defined(__SANITIZE_THREAD__)
constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool UnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool UnderThreadSanitizer = false;
#endif

// Joins the nicks to the room in slot order.
void join(Room &room, QList<UdpPeer *> users, const QList<QByteArray> &nicks)
{
    for (qsizetype i = 0; i < users.size(); ++i) {
        users[i]->send("Connect_" + nicks[i], room.port);
        QCOMPARE(users[i]->textsBefore("Connected " + nicks[i] + " as User#").size(), 0);
    }
    // Each of the others hears the last join too: taken, so that nothing of the joins is left
    // on its way.
    for (qsizetype i = 0; i + 1 < users.size(); ++i)
        users[i]->textsBefore("Connected " + nicks.last() + " as User#");
    for (UdpPeer *user : users)
        user->clear();
}

// Whether ann is still joined, told nothing: her own line comes back to her first.
void stillJoinedAndToldNothing(Room &room, UdpPeer &ann)
{
    ann.send("ann: still here", room.port);
    QCOMPARE(ann.textsBefore("ann: still here"), QList<QByteArray>());
}

} // namespace

void tst_ControlServer::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("the suite runs as root: its children take other users' credentials");
    // A copy that every user may run, wherever the build tree is.
    static QTemporaryDir programs;
    ::chmod(QFile::encodeName(programs.path()).constData(), 0755);
    relayhallctl = programs.filePath(QStringLiteral("relayhallctl"));
    QVERIFY(QFile::copy(QStringLiteral(RELAYHALLCTL), relayhallctl));
    ::chmod(QFile::encodeName(relayhallctl).constData(), 0755);
    QFile system(QStringLiteral("/etc/group"));
    QVERIFY(system.open(QIODevice::ReadOnly));
    QFile group(programs.filePath(QStringLiteral("group")));
    QVERIFY(group.open(QIODevice::WriteOnly));
    group.write(system.readAll() + "relayhall-operators:x:" + QByteArray::number(Operators)
                + ":\n");
    groupFile = QFile::encodeName(group.fileName());
    ::chmod(groupFile.constData(), 0644);
    // Where the root is no mount of its own (a chroot, say), the child cannot keep its view of
    // the groups to itself: the suites that need it are skipped there.
    // (Under the thread sanitizer those cases are skipped anyway: its runtime stops such a child.)
    if (UnderThreadSanitizer)
        return;
    QProcess probe;
    probe.setChildProcessModifier([] { seeTheOperatorsGroup(); });
    probe.start(QStringLiteral("/bin/true"));
    groupsOfOurOwn = probe.waitForFinished(10000) && probe.exitCode() == 0;
}

void tst_ControlServer::whoMayUseTheSocket_data()
{
    QTest::addColumn<int>("who"); // 0 root, 1 a member of the group, 2 a user outside it
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("named");
    QTest::newRow("root") << 0 << 0 << "root";
    QTest::newRow("a member of the group") << 1 << 0 << "nobody";
    QTest::newRow("a user outside it") << 2 << 3 << "";
}

void tst_ControlServer::whoMayUseTheSocket()
{
    if (UnderThreadSanitizer)
        QSKIP("a child forked to change its user stops the thread sanitizer");
    if (!groupsOfOurOwn)
        QSKIP("no mount namespace here in which a child sees the operators' group");
    QFETCH(int, who);
    QFETCH(int, status);
    QFETCH(QString, named);
    Room room;
    UdpPeer ann;
    UdpPeer bob;
    join(room, { &ann, &bob }, { "ann", "bob" });
    struct stat file
    {
    };
    QCOMPARE(::stat(QFile::encodeName(room.path).constData(), &file), 0);
    QCOMPARE(file.st_mode & 07777, mode_t(0660));
    QCOMPARE(file.st_gid, Operators);

    std::function<void()> become;
    if (who != 0)
        become = [who] { becomeNobody(who == 1); };
    for (const QStringList &command :
         { QStringList { "guard", "on" }, QStringList { "kick", "ann" } }) {
        const Run run = runCtl(QStringList { "--socket", room.path } + command, become);
        QCOMPARE(run.status, status);
        if (status == 3) {
            QCOMPARE(run.out, QByteArray());
            QVERIFY2(run.err.startsWith("relayhallctl: you are not allowed")
                         && run.err.contains("relayhall-operators") && run.err.count('\n') == 1,
                     run.err.constData());
        }
    }
    if (status != 0) {
        stillJoinedAndToldNothing(room, ann);
        QCOMPARE(room.notices, QStringList());
        QCOMPARE(snapshotOf(room.engine).settings.guarded, false);
        return;
    }
    QCOMPARE(ann.textsBefore("Close_"), QList<QByteArray>());
    QCOMPARE(room.notices.size(), 2);
    QCOMPARE(room.notices[0], QStringLiteral("relayhallctl: %1 turned the guard on").arg(named));
    QVERIFY2(room.notices[1].startsWith(
                 QStringLiteral("relayhallctl: %1 kicked ann from slot 1 (127.0.0.1:").arg(named)),
             qPrintable(room.notices[1]));
    QCOMPARE(snapshotOf(room.engine).settings.guarded, true);
    QCOMPARE(room.settings.guardedFrom.user, named.toUtf8());
    QCOMPARE(room.settings.guardedFrom.source, relayhall::SettingOrigin::Console);
    QCOMPARE(snapshotOf(room.engine).settings, room.settings);
    QVERIFY(!snapshotOf(room.engine).clients[1].IsUsed());
}

void tst_ControlServer::aSocketFileOthersMayUseIsNotTrusted_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<uid_t>("owner");
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("open to every user") << 0666 << uid_t(0) << QByteArray("every user may use it");
    QTest::newRow("open to a group not the operators'")
        << 0660 << uid_t(0) << QByteArray("is not relayhall-operators");
    QTest::newRow("another user's") << 0600 << Nobody << QByteArray("it belongs to nobody");
}

void tst_ControlServer::aSocketFileOthersMayUseIsNotTrusted()
{
    if (UnderThreadSanitizer)
        QSKIP("a child forked to change its user stops the thread sanitizer");
    if (!groupsOfOurOwn)
        QSKIP("no mount namespace here in which a child sees the operators' group");
    QFETCH(int, mode);
    QFETCH(uid_t, owner);
    QFETCH(QByteArray, why);
    Room room(mode_t(mode & 07777));
    const QByteArray file = QFile::encodeName(room.path);
    if (mode == 0660)
        QCOMPARE(::chown(file.constData(), 0, 0), 0);
    if (owner != 0)
        QCOMPARE(::chown(file.constData(), owner, NoGroup), 0);
    UdpPeer ann;
    join(room, { &ann }, { "ann" });
    const Run run = runCtl({ "--socket", room.path, "kick", "ann" });
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.startsWith("relayhallctl: the control socket ") && run.err.contains(why)
                 && run.err.count('\n') == 1,
             run.err.constData());
    const Run json = runCtl({ "--json", "--socket", room.path, "status" });
    QCOMPARE(json.status, 3);
    QCOMPARE(QJsonDocument::fromJson(json.out).object().value("status").toInt(), 3);
    stillJoinedAndToldNothing(room, ann);
    QCOMPARE(room.notices, QStringList());
}

void tst_ControlServer::anOutsiderWhoGetsThroughIsRefusedByItsCredentials()
{
    if (UnderThreadSanitizer)
        QSKIP("a child forked to change its user stops the thread sanitizer");
    // A socket file that a mistake opened to everyone: the peer's credentials still count.
    Room room(0666);
    UdpPeer ann;
    join(room, { &ann }, { "ann" });
    const QByteArray file = QFile::encodeName(room.path);
    const QByteArray request = "{\"command\":\"kick\",\"nick\":\"ann\"}\n";
    int pair[2];
    QCOMPARE(::pipe(pair), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls between the fork and the end: the parent has threads.
        ::close(pair[0]);
        becomeNobody(false);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, file.constData(), std::size_t(file.size()));
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            ::_exit(121);
        // The server may have answered and closed before this is written.
        ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            if (::write(pair[1], buffer, std::size_t(n)) != n)
                ::_exit(123);
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    const QByteArray answer = readToEnd(pair[0]);
    ::close(pair[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY2(answerIn(answer).value("status").toInt() == 3, answer.constData());
    QVERIFY(answerIn(answer).value("message").toString().startsWith(u"you are not allowed"));
    stillJoinedAndToldNothing(room, ann);
    QCOMPARE(room.notices, QStringList());
}

void tst_ControlServer::badInputGetsAnErrorAndTheConnectionEnds_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("error");
    QTest::newRow("garbage") << QByteArray("\x01\xff garbage\n")
                             << "the request is not a JSON object";
    QTest::newRow("a JSON array") << QByteArray("[1,2]\n") << "the request is not a JSON object";
    QTest::newRow("no such command")
        << QByteArray("{\"command\":\"shutdown\"}\n") << "no such command";
    QTest::newRow("kick of slot 16")
        << QByteArray("{\"command\":\"kick\",\"slot\":16}\n") << "a slot is a number from 1 to 15";
    QTest::newRow("an idle limit past a year")
        << QByteArray("{\"command\":\"idle-limit\",\"minutes\":525601}\n")
        << "idle-limit wants whole minutes from 1 to 525600, or off";
    QTest::newRow("an idle limit of -1")
        << QByteArray("{\"command\":\"idle-limit\",\"minutes\":-1}\n")
        << "idle-limit wants whole minutes from 1 to 525600, or off";
    QTest::newRow("a line of 1 MiB")
        << QByteArray(1 << 20, 'x') << "a request is one line of at most 4096 bytes";
    QTest::newRow("a line of 4097 bytes, its line feed the last") << QByteArray(4096, ' ')
            + '\n' << "a request is one line of at most 4096 bytes";
    QTest::newRow("nothing at all")
        << QByteArray() << "no whole request line came within 3 seconds";
    QTest::newRow("half a line, then nothing")
        << QByteArray("{\"command\":") << "no whole request line came within 3 seconds";
}

void tst_ControlServer::badInputGetsAnErrorAndTheConnectionEnds()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, error);
    Room room;
    UdpPeer ann;
    join(room, { &ann }, { "ann" });
    const int fd = connectedClient(room.path);
    // As much as the socket takes: the server reads no further than a request's most.
    if (!sent.isEmpty())
        QVERIFY(::send(fd, sent.constData(), std::size_t(sent.size()), MSG_NOSIGNAL) > 0);
    const QByteArray answer = readToEnd(fd);
    ::close(fd);
    QCOMPARE(answer.count('\n'), 1);
    QCOMPARE(answerIn(answer).value("status").toInt(), 2);
    QVERIFY2(answerIn(answer).value("message").toString().startsWith(error), answer.constData());
    stillJoinedAndToldNothing(room, ann);
    QCOMPARE(snapshotOf(room.engine).settings, relayhall::ServerSettings());
    QCOMPARE(room.notices, QStringList());
}

void tst_ControlServer::silenceAfterSilenceNeverStopsTheNextCommand()
{
    Room room;
    UdpPeer ann;
    join(room, { &ann }, { "ann" });
    for (int round = 0; round < 3; ++round) {
        const int silent = connectedClient(room.path);
        const QJsonObject served = ask(room.path, "{\"command\":\"users\"}\n");
        QCOMPARE(served.value("status").toInt(), 0);
        QCOMPARE(served.value("users").toArray().size(), 1);
        QCOMPARE(answerIn(readToEnd(silent)).value("status").toInt(), 2);
        ::close(silent);
        ann.send("ann: a line between", room.port);
        QCOMPARE(ann.textsBefore("ann: a line between"), QList<QByteArray>());
    }
}

void tst_ControlServer::aHundredClientsAtOnceHoldUpNeitherTheChatNorACommand()
{
    Room room;
    UdpPeer ann;
    UdpPeer bob;
    join(room, { &ann, &bob }, { "ann", "bob" });
    QList<int> crowd;
    for (int i = 0; i < 100; ++i) {
        crowd.append(connectedClient(room.path));
        if (i % 2 == 1) // half of them half a request, then nothing
            ::send(crowd.last(), "{\"comm", 6, MSG_NOSIGNAL);
    }
    // The chat goes on at its pace while they wait: every line to every user, in order.
    constexpr int Lines = 300;
    for (int i = 0; i < Lines; ++i) {
        ann.send("ann: line " + QByteArray::number(i), room.port);
        if (i == Lines / 2) {
            const QJsonObject status = ask(room.path, "{\"command\":\"status\"}\n");
            QCOMPARE(status.value("status").toInt(), 0);
            QCOMPARE(status.value("users").toInt(), 2);
        }
    }
    ann.send("ann: the last", room.port);
    const QList<QByteArray> lines = bob.textsBefore("ann: the last", 20000);
    QCOMPARE(lines.size(), Lines);
    for (int i = 0; i < Lines; ++i)
        QCOMPARE(lines[i], "ann: line " + QByteArray::number(i));
    // Each of the crowd gets its error and its end.
    for (const int fd : std::as_const(crowd)) {
        QCOMPARE(answerIn(readToEnd(fd)).value("status").toInt(), 2);
        ::close(fd);
    }
    QCOMPARE(ask(room.path, "{\"command\":\"kick\",\"slot\":2}\n").value("status").toInt(), 0);
    QCOMPARE(bob.textsBefore("Close_"), QList<QByteArray>());
}

// A next run that is handed the listening socket (as a service manager's store would hand it)
// serves the command that came while no run served it.
void tst_ControlServer::aHandedSocketServesWhatWaitsInIt()
{
    Room room;
    UdpPeer ann;
    join(room, { &ann }, { "ann" });
    const int handed = ::fcntl(room.server->descriptor(), F_DUPFD_CLOEXEC, 0);
    room.server.reset(); // the run ends, its socket file left in place
    const int waiting = connectedClient(room.path);
    const QByteArray request = "{\"command\":\"kick\",\"nick\":\"ann\"}\n";
    QVERIFY(::send(waiting, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) > 0);

    relayhall::ControlContext context;
    context.notice = [&room](const QString &entry) { room.notices.append(entry); };
    context.operators = Operators;
    relayhall::ControlServer next(room.engine, room.keeper, context);
    const int notASocket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(!next.adopt(notASocket, { room.path, true }));
    ::close(notASocket);
    QVERIFY(next.adopt(handed, { room.path, true }));
    QVERIFY(next.isForOperators());
    QCOMPARE(answerIn(readToEnd(waiting)).value("status").toInt(), 0);
    ::close(waiting);
    QCOMPARE(ann.textsBefore("Close_"), QList<QByteArray>());
    QCOMPARE(room.notices.size(), 1);
    QCOMPARE(ask(room.path, "{\"command\":\"users\"}\n").value("users").toArray().size(), 0);
}

QTEST_GUILESS_MAIN(tst_ControlServer)
#include "tst_controlserver.moc"

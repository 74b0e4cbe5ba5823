#include "benchfigures.h"
#include "udpcrowd.h"

#include <QPoint>
#include <QRect>
#include <QTest>

#include <algorithm>
#include <unistd.h>

// What the peer benchmark computes its figures from, on canned input: the IRC feeder's
// messages and what a listener makes of the bytes, the threads' switches and the resident size
// from a status text, the turns from a probe's firings, a typed character found in two reads
// of the screen, and the sockets' queues in the kernel's tables.
class tst_BenchFigures : public QObject
{
    Q_OBJECT
private slots:
    void ircMessagesCarryTheLineWithinTheLimit_data();
    void ircMessagesCarryTheLineWithinTheLimit();
    void ircLinesAsTheyCome();
    void statusTexts_data();
    void statusTexts();
    void theSwitchesOfThisProcess();
    void switchesBetweenLooks();
    void turnsFromFirings_data();
    void turnsFromFirings();
    void aCharacterOnTheScreen_data();
    void aCharacterOnTheScreen();
    void spreadOfTimes_data();
    void spreadOfTimes();
    void roundsOfASummary_data();
    void roundsOfASummary();
    void socketTables();
    void theSocketsOfThisProcess();
};

using loadkit::IrcMessageLimit;

void tst_BenchFigures::ircMessagesCarryTheLineWithinTheLimit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("messages");
    const QByteArray e = QByteArray("\xc3\xa9"); // two bytes in UTF-8
    QTest::newRow("40 bytes") << QByteArray(40, 'x') << 1;
    QTest::newRow("1,000 bytes") << QByteArray(1000, 'x') << 3;
    QTest::newRow("exactly one message's room") << QByteArray(398, 'x') << 1;
    QTest::newRow("one byte more") << QByteArray(399, 'x') << 2;
    QTest::newRow("a character at the cut") << QByteArray(397, 'x') + e + "y" << 2;
    QTest::newRow("all two-byte characters") << e.repeated(500) << 3;
    QTest::newRow("nothing") << QByteArray() << 0;
}

// A message's room for text: 512 less the prefix's room (96 here), "PRIVMSG #bench :" (16) and
// the line end, 398 bytes; the rows lie around it.
void tst_BenchFigures::ircMessagesCarryTheLineWithinTheLimit()
{
    QFETCH(QByteArray, text);
    QFETCH(int, messages);
    constexpr std::size_t prefixRoom = 96;
    const std::vector<std::string> sent = loadkit::ircMessages(
        "#bench", std::string_view(text.constData(), text.size()), prefixRoom);
    QCOMPARE(int(sent.size()), messages);
    std::string carried;
    for (const std::string &message : sent) {
        QVERIFY(message.size() + prefixRoom <= IrcMessageLimit);
        QVERIFY(message.starts_with("PRIVMSG #bench :"));
        QVERIFY(message.ends_with("\r\n"));
        const std::string body = message.substr(16, message.size() - 18);
        QVERIFY(!body.empty());
        // Each part a whole text on its own: it begins at a character.
        QVERIFY((static_cast<unsigned char>(body.front()) & 0xC0) != 0x80);
        carried += body;
    }
    QCOMPARE(QByteArray::fromStdString(carried), text);
}

void tst_BenchFigures::ircLinesAsTheyCome()
{
    loadkit::IrcLines lines;
    lines.feed(":a!u@h PRIVMSG #bench :one\r\n:a!u@h PRIV");
    QCOMPARE(lines.take(), (std::vector<std::string> { ":a!u@h PRIVMSG #bench :one" }));
    lines.feed("MSG #bench :two\r");
    QVERIFY(lines.take().empty()); // its end not yet whole
    lines.feed("\nPING :bench.irc\r\n\r\n:bench.irc 353 me = #bench :a b\n");
    const std::vector<std::string> taken = lines.take();
    QCOMPARE(taken,
             (std::vector<std::string> { ":a!u@h PRIVMSG #bench :two", "PING :bench.irc",
                                         ":bench.irc 353 me = #bench :a b" }));
    QVERIFY(loadkit::isChannelLine(taken[0]));
    QVERIFY(!loadkit::isChannelLine(taken[1]));
    QVERIFY(!loadkit::isChannelLine(taken[2]));
    QVERIFY(!loadkit::isChannelLine("PRIVMSG #bench :no prefix"));
    QVERIFY(!loadkit::isChannelLine(":a!u@h PRIVMSG me :a private line"));
    QCOMPARE(loadkit::pongFor(taken[1]), std::string("PONG :bench.irc\r\n"));
    QCOMPARE(loadkit::pongFor(taken[0]), std::string());
}

void tst_BenchFigures::statusTexts_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qlonglong>("switches");
    QTest::addColumn<long>("residentKb");
    QTest::addColumn<long>("anonymousKb");
    QTest::newRow("a thread") << QByteArray("Name:\tQXcbEventQueue\nState:\tS (sleeping)\n"
                                            "VmRSS:\t   36112 kB\nRssAnon:\t    6620 kB\n"
                                            "RssFile:\t   29492 kB\n"
                                            "voluntary_ctxt_switches:\t1200\n"
                                            "nonvoluntary_ctxt_switches:\t34\n")
                              << "QXcbEventQueue" << 1234LL << 36112L << 6620L;
    QTest::newRow("a name with spaces") << QByteArray("Name:\tThread (pooled)\n"
                                                      "voluntary_ctxt_switches:\t0\n"
                                                      "nonvoluntary_ctxt_switches:\t0\n")
                                        << "Thread (pooled)" << 0LL << -1L << -1L;
    // One of the two kinds alone is no figure.
    QTest::newRow("switches half told")
        << QByteArray("Name:\tx\nvoluntary_ctxt_switches:\t5\n") << "x" << -1LL << -1L << -1L;
    QTest::newRow("nothing") << QByteArray() << "" << -1LL << -1L << -1L;
}

void tst_BenchFigures::statusTexts()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, name);
    QFETCH(qlonglong, switches);
    QFETCH(long, residentKb);
    QFETCH(long, anonymousKb);
    const std::string_view text(status.constData(), status.size());
    QCOMPARE(QString::fromStdString(loadkit::threadNameInStatus(text)), name);
    QCOMPARE(loadkit::switchesInStatus(text), switches);
    QCOMPARE(loadkit::residentKbInStatus(text), residentKb);
    QCOMPARE(loadkit::anonymousKbInStatus(text), anonymousKb);
}

// The real /proc: this test's own threads, whose switches only grow.
void tst_BenchFigures::theSwitchesOfThisProcess()
{
    const std::vector<loadkit::ThreadSwitches> before = loadkit::processSwitches(::getpid());
    QVERIFY(!before.empty());
    ::usleep(1000); // a sleep is a switch
    const std::vector<loadkit::ThreadSwitches> after = loadkit::processSwitches(::getpid());
    QVERIFY(loadkit::totalSwitches(after) > loadkit::totalSwitches(before));
    QVERIFY(loadkit::processSwitches(-1).empty());
    QVERIFY(loadkit::switchesBetween(before, after) > 0);
}

// A thread that ended between the looks is not counted; one that began is, in full.
void tst_BenchFigures::switchesBetweenLooks()
{
    using T = loadkit::ThreadSwitches;
    const std::vector<T> before { { 10, "main", 100 }, { 11, "pooled", 50 }, { 12, "x", 7 } };
    const std::vector<T> after { { 10, "main", 103 }, { 12, "x", 7 }, { 13, "pooled", 2 } };
    QCOMPARE(loadkit::switchesBetween(before, after), 5LL);
    QCOMPARE(loadkit::switchesBetween(after, after), 0LL);
    QCOMPARE(loadkit::switchesBetween({}, after), 112LL);
}

void tst_BenchFigures::turnsFromFirings_data()
{
    QTest::addColumn<QList<double>>("firings");
    QTest::addColumn<double>("p99");
    QTest::addColumn<double>("longest");
    QTest::addColumn<int>("count");
    QList<double> steady;
    for (int i = 0; i <= 200; ++i)
        steady << i * 1.0;
    QTest::newRow("on time") << steady << 0.0 << 0.0 << 200;
    QList<double> held = steady;
    for (qsizetype i = 100; i < held.size(); ++i)
        held[i] += 20; // one turn of 21 ms
    QTest::newRow("one long turn") << held << 0.0 << 20.0 << 200;
    QList<double> often;
    for (int i = 0; i <= 100; ++i)
        often << i * 3.0; // every turn 2 ms late
    QTest::newRow("every turn late") << often << 2.0 << 2.0 << 100;
    QTest::newRow("one firing") << QList<double> { 5.0 } << 0.0 << 0.0 << 0;
}

void tst_BenchFigures::turnsFromFirings()
{
    QFETCH(QList<double>, firings);
    QFETCH(double, p99);
    QFETCH(double, longest);
    QFETCH(int, count);
    const loadkit::Turns turns
        = loadkit::turnsFromFirings(std::vector<double>(firings.begin(), firings.end()), 1.0);
    QCOMPARE(turns.p99Ms, p99);
    QCOMPARE(turns.longestMs, longest);
    QCOMPARE(int(turns.firings), count);
}

// An area of 20 x 6 pixels, a message box's row: what changed, and whether it is a character or
// only the caret's blink.
void tst_BenchFigures::aCharacterOnTheScreen_data()
{
    QTest::addColumn<QList<QPoint>>("changed"); // the pixels that differ in the second read
    QTest::addColumn<QRect>("box");
    QTest::addColumn<bool>("character");
    QList<QPoint> caret, glyph, corners;
    for (int y = 1; y < 5; ++y) {
        caret << QPoint(7, y) << QPoint(8, y); // a caret two columns wide
        glyph << QPoint(7, y) << QPoint(9, y) << QPoint(11, y) << QPoint(12, y); // 'm', caret moved
    }
    corners << QPoint(0, 0) << QPoint(19, 5);
    QTest::newRow("nothing changed") << QList<QPoint>() << QRect() << false;
    QTest::newRow("one pixel") << QList<QPoint> { { 3, 2 } } << QRect(3, 2, 1, 1) << false;
    QTest::newRow("the caret blinks") << caret << QRect(7, 1, 2, 4) << false;
    QTest::newRow("a character") << glyph << QRect(7, 1, 6, 4) << true;
    QTest::newRow("the whole area") << corners << QRect(0, 0, 20, 6) << true;
    QTest::newRow("columns just past the caret's")
        << QList<QPoint> { { 4, 0 }, { 7, 5 } } << QRect(4, 0, 4, 6) << true;
}

void tst_BenchFigures::aCharacterOnTheScreen()
{
    QFETCH(QList<QPoint>, changed);
    QFETCH(QRect, box);
    QFETCH(bool, character);
    const int width = 20, height = 6;
    const std::vector<uint32_t> before(width * height, 0xffffffu);
    std::vector<uint32_t> after = before;
    for (const QPoint &p : changed)
        after[std::size_t(p.y() * width + p.x())] = 0x202020u;
    const loadkit::PixelBox found = loadkit::changedBox(before, after, width);
    QCOMPARE(found.empty(), box.isNull());
    if (!box.isNull())
        QCOMPARE(QRect(found.left, found.top, found.width(), found.height()), box);
    QCOMPARE(loadkit::characterShown(before, after, width), character);
    QVERIFY(!loadkit::characterShown(after, after, width));
    // Reads of different sizes (the window resized between them) show nothing.
    QVERIFY(loadkit::changedBox(before, std::vector<uint32_t>(before.size() + 1), width).empty());
}

void tst_BenchFigures::spreadOfTimes_data()
{
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<double>("p50");
    QTest::addColumn<double>("p99");
    QTest::addColumn<double>("longest");
    QList<double> hundred, twoHundred, reversed;
    for (int i = 1; i <= 100; ++i)
        hundred << i;
    for (int i = 1; i <= 200; ++i)
        twoHundred << i;
    for (int i = 100; i >= 1; --i)
        reversed << i;
    QList<double> oneSlow = QList<double>(99, 2.0);
    oneSlow << 40.0;
    QTest::newRow("1 to 100") << hundred << 51.0 << 99.0 << 100.0;
    QTest::newRow("1 to 200") << twoHundred << 101.0 << 198.0 << 200.0;
    QTest::newRow("in any order") << reversed << 51.0 << 99.0 << 100.0;
    QTest::newRow("one slow in a hundred") << oneSlow << 2.0 << 2.0 << 40.0;
    QTest::newRow("one") << QList<double> { 7.0 } << 7.0 << 7.0 << 7.0;
    QTest::newRow("none") << QList<double>() << 0.0 << 0.0 << 0.0;
}

void tst_BenchFigures::spreadOfTimes()
{
    QFETCH(QList<double>, times);
    QFETCH(double, p50);
    QFETCH(double, p99);
    QFETCH(double, longest);
    const loadkit::Spread spread = loadkit::spreadOf(std::vector<double>(times.begin(), times.end()));
    QCOMPARE(spread.p50, p50);
    QCOMPARE(spread.p99, p99);
    QCOMPARE(spread.longest, longest);
    QCOMPARE(int(spread.count), int(times.size()));
}

// Ratios of the same rounds' figures, their median, spread and the rounds that met a goal; a
// round with nothing to divide by (a program that showed nothing) is no ratio at all.
void tst_BenchFigures::roundsOfASummary_data()
{
    QTest::addColumn<QList<double>>("figures");
    QTest::addColumn<QList<double>>("by");
    QTest::addColumn<double>("goal");
    QTest::addColumn<QString>("spread");
    QTest::addColumn<int>("met");
    QTest::addColumn<int>("count");
    QTest::newRow("two rounds: the upper of the middle two")
        << QList<double> { 1.0, 3.0 } << QList<double> { 2.0, 2.0 } << 0.5 << "1.50 [0.50..1.50]"
        << 1 << 2;
    QTest::newRow("three rounds, the goal met exactly in one")
        << QList<double> { 0.2, 0.5, 0.9 } << QList<double> { 1.0, 1.0, 1.0 } << 0.5
        << "0.50 [0.20..0.90]" << 2 << 3;
    QTest::newRow("a round with nothing to divide by")
        << QList<double> { 4.0, 1.0, 6.0 } << QList<double> { 2.0, 0.0, 2.0 } << 1.0
        << "3.00 [2.00..3.00]" << 0 << 2;
    QTest::newRow("more figures than divisors")
        << QList<double> { 1.0, 2.0, 9.0 } << QList<double> { 1.0, 1.0 } << 1.1
        << "2.00 [1.00..2.00]" << 1 << 2;
    QTest::newRow("no rounds") << QList<double>() << QList<double>() << 1.0 << "-" << 0 << 0;
}

void tst_BenchFigures::roundsOfASummary()
{
    QFETCH(QList<double>, figures);
    QFETCH(QList<double>, by);
    QFETCH(double, goal);
    QFETCH(QString, spread);
    QFETCH(int, met);
    QFETCH(int, count);
    const loadkit::Rounds rounds
        = loadkit::roundsOf(loadkit::ratiosOf(std::vector<double>(figures.begin(), figures.end()),
                                              std::vector<double>(by.begin(), by.end())),
                            goal);
    QCOMPARE(QString::fromStdString(loadkit::spreadText(rounds)), spread);
    QCOMPARE(rounds.met, met);
    QCOMPARE(rounds.count, count);
}

// The kernel's tables as they read: a heading, rows with their queues in hex after the colon,
// UDP's with its drops at the end, TCP's with more fields after the inode.
void tst_BenchFigures::socketTables()
{
    const std::string udp
        = "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
          "timeout inode ref pointer drops            \n"
          "  155: 0100007F:CC2A 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
          "       0 23236734 2 00000000d37f5516 0      \n"
          "  256: 0100007F:8C8F 0100007F:B8A4 01 00000A00:0001F400 00:00000000 00000000 65534 "
          "       0 23186107 2 00000000ed0b7f53 1412\n"
          "  257: a line the kernel never writes\n";
    const std::vector<loadkit::SocketRow> rows = loadkit::socketRows(udp);
    QCOMPARE(int(rows.size()), 2);
    QCOMPARE(int(rows[0].localPort), 0xCC2A);
    QCOMPARE(rows[0].inode, 23236734ULL);
    QCOMPARE(rows[0].receiveQueue + rows[0].sendQueue + rows[0].drops, 0ULL);
    QCOMPARE(int(rows[1].localPort), 0x8C8F);
    QCOMPARE(int(rows[1].remotePort), 0xB8A4);
    QCOMPARE(rows[1].sendQueue, 0xA00ULL);
    QCOMPARE(rows[1].receiveQueue, 0x1F400ULL);
    QCOMPARE(rows[1].drops, 1412ULL);

    const std::string tcp
        = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
          "timeout inode\n"
          "   0: 0100007F:C139 0100007F:1A0B 01 0000FF00:00000010 00:00000000 00000000 65534 "
          "       0 23246724 1 000000003b77fea8 100 0 0 10 0\n";
    const std::vector<loadkit::SocketRow> tcpRows = loadkit::socketRows(tcp);
    QCOMPARE(int(tcpRows.size()), 1);
    QCOMPARE(int(tcpRows[0].remotePort), 0x1A0B);
    QCOMPARE(tcpRows[0].sendQueue, 0xFF00ULL);
    QCOMPARE(tcpRows[0].receiveQueue, 0x10ULL);
    QCOMPARE(tcpRows[0].inode, 23246724ULL);
    QCOMPARE(tcpRows[0].drops, 0ULL); // TCP's table tells none
    QVERIFY(loadkit::socketRows("").empty());
}

// The real tables: a socket of this process's, found by its inode, its port bound, and a
// datagram that nobody has read waiting in it.
void tst_BenchFigures::theSocketsOfThisProcess()
{
    const loadkit::UdpSocket socket;
    const auto row = [&] {
        const std::vector<loadkit::SocketRow> table = loadkit::socketTable("udp");
        const auto found = std::find_if(table.begin(), table.end(), [&](const auto &r) {
            return r.localPort == socket.port();
        });
        return found == table.end() ? loadkit::SocketRow {} : *found;
    };
    QCOMPARE(row().localPort, socket.port());
    QVERIFY(loadkit::udpPortBound(socket.port()));
    const std::vector<unsigned long long> inodes = loadkit::socketInodes(::getpid());
    QVERIFY(std::find(inodes.begin(), inodes.end(), row().inode) != inodes.end());
    QCOMPARE(row().receiveQueue, 0ULL);
    const loadkit::UdpSocket sender;
    QVERIFY(sender.sendTo(socket.port(), "unread"));
    QTRY_VERIFY(row().receiveQueue > 0); // loopback delivers at once; the table is read again
    QVERIFY(loadkit::socketInodes(-1).empty());
    uint16_t closed = 0;
    {
        const loadkit::UdpSocket gone;
        closed = gone.port();
    }
    QVERIFY(!loadkit::udpPortBound(closed));
}

QTEST_GUILESS_MAIN(tst_BenchFigures)
#include "tst_benchfigures.moc"

#include "logwriter.h"

#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

// relayhalld's log writer: a line an entry, and an output that stops taking lines costs lines,
// never a wait.
class tst_LogWriter : public QObject
{
    Q_OBJECT
private slots:
    // As relayhalld has it: a write to a reader that went away fails instead of ending us.
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }
    void entriesAreEscapedLines_data();
    void entriesAreEscapedLines();
    void aFullOutputDropsAndThenSaysHowMany_data();
    void aFullOutputDropsAndThenSaysHowMany();
    void aClosedOutputIsLeftAlone();
    void aStalledOutputHoldsBoundedText();
};

void tst_LogWriter::entriesAreEscapedLines_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "ann: hi" << QByteArray("ann: hi\n");
    QTest::newRow("line breaks") << "a\r\nb" << QByteArray("a\\r\\nb\n");
    QTest::newRow("a backslash") << "C:\\x" << QByteArray("C:\\\\x\n");
    QTest::newRow("control characters")
        << QStringLiteral("a\x01\x7f") << QByteArray("a\\x01\\x7f\n");
    // What the bytes the code page leaves undefined decode to: a DCS and an OSC string would
    // open in the terminal of whoever watches the log.
    QTest::newRow("C1 controls") << QStringLiteral("a\u0081\u008d\u008f\u0090\u009d")
                                 << QByteArray("a\\x81\\x8d\\x8f\\x90\\x9d\n");
    QTest::newRow("C1's edges") << QStringLiteral("\u0080\u009f\u00a0")
                                << QByteArray("\\x80\\x9f\xc2\xa0\n");
    QTest::newRow("beyond ASCII") << QStringLiteral("caf\u00e9") << QByteArray("caf\xc3\xa9\n");
    QTest::newRow("three bytes") << QStringLiteral("\u20ac\u2068")
                                 << QByteArray("\xe2\x82\xac\xe2\x81\xa8\n");
    QTest::newRow("beyond the first plane")
        << QStringLiteral("a\U0001F600b") << QByteArray("a\xf0\x9f\x98\x80" "b\n");
    // Half a surrogate pair is no character: it reads as the toolkit's encoder writes it.
    QTest::newRow("half a pair") << (QString(QChar(0xd83d)) + u'a' + QChar(0xde00))
                                 << QByteArray("?a?\n");
}

void tst_LogWriter::entriesAreEscapedLines()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, line);
    relayhall::LogLines timed;
    const QByteArray written = timed.line(0, entry);
    // The time first, with its offset from UTC, then a space.
    const qsizetype space = written.indexOf(' ');
    QVERIFY2(QDateTime::fromString(QString::fromLatin1(written.left(space)), Qt::ISODate).isValid(),
             written.constData());
    QCOMPARE(written.mid(space + 1), line);
    // The journal keeps the time itself: the priority instead.
    relayhall::LogLines journal(relayhall::LogForm::Journal);
    QCOMPARE(journal.line(0, entry), "<6>" + line);
}

void tst_LogWriter::aFullOutputDropsAndThenSaysHowMany_data()
{
    QTest::addColumn<relayhall::LogForm>("form");
    QTest::addColumn<QByteArray>("noticeStart"); // the notice is a warning in the journal
    QTest::newRow("timed") << relayhall::LogForm::Timed << QByteArray();
    QTest::newRow("journal") << relayhall::LogForm::Journal << QByteArray("<4>");
}

void tst_LogWriter::aFullOutputDropsAndThenSaysHowMany()
{
    QFETCH(relayhall::LogForm, form);
    QFETCH(QByteArray, noticeStart);
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // The pipe filled to the brim: the writer's next write waits.
    const QByteArray filler(4096, 'f');
    qsizetype filled = 0;
    while (::write(fds[1], filler.constData(), std::size_t(filler.size())) > 0)
        filled += filler.size();
    ::fcntl(fds[1], F_SETFL, 0);
    {
        relayhall::LogWriter writer(fds[1], form, 4);
        for (int i = 0; i < 100; ++i)
            writer.write(QStringLiteral("entry %1").arg(i)); // none of these waits
        QVERIFY(writer.dropped() >= 90);
        const quint64 dropped = writer.dropped();

        // The reader takes everything now.
        ::fcntl(fds[0], F_SETFL, 0);
        QByteArray taken;
        char buffer[65536];
        while (taken.size() < filled) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            QVERIFY(n > 0);
            taken.append(buffer, n);
        }
        QVERIFY(writer.drain(5000));
        writer.write(QStringLiteral("after"));
        QVERIFY(writer.drain(5000));
        QCOMPARE(writer.dropped(), dropped);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            taken.append(buffer, n);
        const QByteArray log = taken.mid(filled);
        // Every drop is told: in one notice, or in two when the writer took a first batch while
        // the output was still full.
        quint64 told = 0;
        qsizetype notices = 0;
        for (const QByteArray &line : log.split('\n')) {
            const qsizetype at = line.indexOf("relayhalld: ");
            if (at >= 0 && line.contains(" log entries were dropped")) {
                QVERIFY2(noticeStart.isEmpty() ? line.at(at - 1) == ' '
                                               : line.startsWith(noticeStart),
                         line.constData());
                told += line.mid(at + 12).split(' ').first().toULongLong();
                ++notices;
            }
        }
        QVERIFY2(notices >= 1 && notices <= 2, log.constData());
        QCOMPARE(told, dropped);
        QVERIFY(log.endsWith(noticeStart.isEmpty() ? QByteArray(" after\n") : "<6>after\n"));
        // The entries that found room, the notices, and the last.
        QCOMPARE(log.count('\n'), 100 - qsizetype(dropped) + notices + 1);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

void tst_LogWriter::aClosedOutputIsLeftAlone()
{
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    relayhall::LogWriter writer(fds[1]);
    for (int i = 0; i < 10; ++i)
        writer.write(QStringLiteral("entry"));
    QVERIFY(writer.drain(5000)); // the writes fail at once
    const quint64 before = writer.dropped();
    writer.write(QStringLiteral("later"));
    QCOMPARE(writer.dropped(), before + 1);
    ::close(fds[1]);
}

QTEST_GUILESS_MAIN(tst_LogWriter)
#include "tst_logwriter.moc"

void tst_LogWriter::aStalledOutputHoldsBoundedText()
{
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const QByteArray filler(4096, 'f');
    while (::write(fds[1], filler.constData(), std::size_t(filler.size())) > 0) { }
    ::fcntl(fds[1], F_SETFL, 0);
    {
        // A flood of the longest lines while nobody reads: far fewer entries than the queue's
        // count are kept, as their text fills it first.
        relayhall::LogWriter writer(fds[1]);
        const QString entry(60000, u'x');
        for (int i = 0; i < 200; ++i)
            writer.write(entry);
        const qsizetype held = relayhall::LogWriter::TextCapacity / entry.size();
        // What waits, and what the writer took to the output before it stalled.
        QVERIFY2(writer.dropped() >= quint64(200 - 2 * held - 2),
                 qPrintable(QString::number(writer.dropped())));
        ::close(fds[0]); // the blocked write fails, and the writer stops
        QVERIFY(writer.drain(5000));
    }
    ::close(fds[1]);
}

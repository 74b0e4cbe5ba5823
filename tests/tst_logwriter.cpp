#include "logwriter.h"

#include <QTest>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A stand-in for the journal: it keeps each record's fields, and while shut it holds every send
// (a journal that does not read).
class JournalStandIn final : public relayhall::JournalSink
{
public:
    bool send(const iovec *fields, int count) override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
        QList<QByteArray> record;
        for (int i = 0; i < count; ++i)
            record.append(QByteArray(static_cast<const char *>(fields[i].iov_base),
                                     qsizetype(fields[i].iov_len)));
        m_records.append(record);
        return true;
    }
    void shut() { setOpen(false); }
    void open() { setOpen(true); }
    QList<QList<QByteArray>> records()
    {
        const std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    void setOpen(bool open)
    {
        const std::lock_guard lock(m_mutex);
        m_open = open;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    QList<QList<QByteArray>> m_records;
};

// The fields of one entry's record, as the journal reads them.
QList<QByteArray> recordOf(QStringView entry, relayhall::LogPriority priority)
{
    relayhall::JournalRecord record("relayhalld");
    record.set(entry, priority);
    QList<QByteArray> fields;
    for (int i = 0; i < relayhall::JournalRecord::FieldCount; ++i)
        fields.append(QByteArray(static_cast<const char *>(record.fields()[i].iov_base),
                                 qsizetype(record.fields()[i].iov_len)));
    return fields;
}

QList<QByteArray> infoRecord(const QByteArray &text)
{
    return { "MESSAGE=" + text, "PRIORITY=6", "SYSLOG_IDENTIFIER=relayhalld" };
}

} // namespace

// relayhalld's log writer: a line or a journal record an entry, and an output that stops taking
// them costs entries, never a wait.
class tst_LogWriter : public QObject
{
    Q_OBJECT
private slots:
    // As relayhalld has it: a write to a reader that went away fails instead of ending us.
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }
    void entriesAreEscapedLines_data();
    void entriesAreEscapedLines();
    void longEntriesAreCut_data();
    void longEntriesAreCut();
    void aLongLineIsOneRecordOfItsOwnPriority();
    void aFullOutputDropsAndThenSaysHowMany();
    void aStalledJournalDropsAndThenSaysHowMany();
    void aStalledJournalHoldsUpNeitherWritesNorTheEnd();
    void aClosedOutputIsLeftAlone();
    void aStalledOutputHoldsBoundedText_data();
    void aStalledOutputHoldsBoundedText();
};

void tst_LogWriter::entriesAreEscapedLines_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "ann: hi" << QByteArray("ann: hi\n");
    QTest::newRow("line breaks") << "a\r\nb" << QByteArray("a\\r\\nb\n");
    // A chat line ends in the CR LF that Enter typed: the log line's end stands for it.
    QTest::newRow("a chat line's end") << "ann: hi\r\n" << QByteArray("ann: hi\n");
    QTest::newRow("a line's end alone") << "\r\n" << QByteArray("\n");
    QTest::newRow("two line ends") << "a\r\n\r\n" << QByteArray("a\\r\\n\n");
    QTest::newRow("a bare LF at the end") << "a\n" << QByteArray("a\\n\n");
    QTest::newRow("a bare CR at the end") << "a\r" << QByteArray("a\\r\n");
    QTest::newRow("LF CR at the end") << "a\n\r" << QByteArray("a\\n\\r\n");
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
    QTest::newRow("beyond the first plane") << QStringLiteral("a\U0001F600b")
                                            << QByteArray("a\xf0\x9f\x98\x80"
                                                          "b\n");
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
    // The journal keeps the time itself: the same text as a record, its priority a field.
    QCOMPARE(recordOf(entry, relayhall::LogPriority::Info), infoRecord(line.chopped(1)));
}

void tst_LogWriter::longEntriesAreCut_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("text");
    const auto cut = [](const QByteArray &kept, int more) {
        return kept + "\xe2\x80\xa6 (" + QByteArray::number(more) + " more characters)";
    };
    QTest::newRow("4,096: whole") << QString(4096, u'x') << QByteArray(4096, 'x');
    QTest::newRow("4,097: cut") << QString(4097, u'x') << cut(QByteArray(4000, 'x'), 97);
    QTest::newRow("4,096 and a chat line's end: whole") << QString(4096, u'x') + "\r\n"
                                                        << QByteArray(4096, 'x');
    QTest::newRow("4,097 and a chat line's end") << QString(4097, u'x') + "\r\n"
                                                 << cut(QByteArray(4000, 'x'), 97);
    QTest::newRow("the longest datagram")
        << QString(65507, u'x') << cut(QByteArray(4000, 'x'), 61507);
    // Counted in characters, not in the bytes they take.
    QByteArray accented;
    for (int i = 0; i < 4000; ++i)
        accented += "\xc3\xa9";
    QTest::newRow("4,096 two-byte characters: whole")
        << QString(4096, QChar(0xe9)) << QByteArray(accented + accented.left(192));
    QTest::newRow("4,097 two-byte characters") << QString(4097, QChar(0xe9)) << cut(accented, 97);
    // A character beyond the first plane counts twice, as in the log box; a pair is not cut.
    const QString smiles = QString(QStringLiteral("\U0001F600")).repeated(2049);
    QByteArray smilesKept;
    for (int i = 0; i < 2000; ++i)
        smilesKept += "\xf0\x9f\x98\x80";
    QTest::newRow("2,048 pairs: whole")
        << smiles.left(4096) << QByteArray(smilesKept + smilesKept.left(4 * 48));
    QTest::newRow("2,049 pairs") << smiles << cut(smilesKept, 98);
    QTest::newRow("a pair across the cut")
        << u'a' + smiles << cut("a" + smilesKept.left(4 * 1999), 100);
    // What is cut is counted before escaping; the kept part is escaped as ever.
    QTest::newRow("controls") << QString(4097, QChar(1))
                              << cut(QByteArray("\\x01").repeated(4000), 97);
}

void tst_LogWriter::longEntriesAreCut()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, text);
    relayhall::LogLines timed;
    const QByteArray written = timed.line(0, entry);
    QCOMPARE(written.mid(written.indexOf(' ') + 1), text + '\n');
    QCOMPARE(recordOf(entry, relayhall::LogPriority::Info), infoRecord(text));

    // The writer queues an entry already cut, and writes the same line.
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    {
        relayhall::LogWriter writer(fds[1]);
        writer.write(entry);
        QVERIFY(writer.drain(5000));
    }
    ::close(fds[1]);
    QByteArray queued;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        queued.append(buffer, n);
    ::close(fds[0]);
    QCOMPARE(queued.mid(queued.indexOf(' ') + 1), text + '\n');
}

// A user's 60,000-byte line that starts like a priority: one record, the priority a field of its
// own that the text does not touch, and none of it a line that the journal could read again.
void tst_LogWriter::aLongLineIsOneRecordOfItsOwnPriority()
{
    const auto journal = std::make_shared<JournalStandIn>();
    {
        relayhall::LogWriter writer(journal);
        const QString line = QStringLiteral("ann: <0>") + QString(60000 - 8 - 2, u'x') + "\r\n";
        writer.write(line);
        writer.write(QStringLiteral("ann: <3>\r\n<0>emergency"));
        QVERIFY(writer.drain(5000));
        QCOMPARE(writer.dropped(), 0u);
    }
    const QList<QList<QByteArray>> records = journal->records();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0],
             infoRecord("ann: <0>" + QByteArray(4000 - 8, 'x')
                        + "\xe2\x80\xa6 (55998 more characters)"));
    QCOMPARE(records[1], infoRecord("ann: <3>\\r\\n<0>emergency"));
}

void tst_LogWriter::aFullOutputDropsAndThenSaysHowMany()
{
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // The pipe filled to the brim: the writer's next write waits.
    const QByteArray filler(4096, 'f');
    qsizetype filled = 0;
    while (::write(fds[1], filler.constData(), std::size_t(filler.size())) > 0)
        filled += filler.size();
    ::fcntl(fds[1], F_SETFL, 0);
    {
        relayhall::LogWriter writer(fds[1], 4);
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
                QVERIFY2(line.at(at - 1) == ' ', line.constData());
                told += line.mid(at + 12).split(' ').first().toULongLong();
                ++notices;
            }
        }
        QVERIFY2(notices >= 1 && notices <= 2, log.constData());
        QCOMPARE(told, dropped);
        QVERIFY(log.endsWith(" after\n"));
        // The entries that found room, the notices, and the last.
        QCOMPARE(log.count('\n'), 100 - qsizetype(dropped) + notices + 1);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// The journal's own stall (it reads too slowly, or is restarting): the relay's writes still
// return at once, and once the journal takes records again one warning says how many were lost.
void tst_LogWriter::aStalledJournalDropsAndThenSaysHowMany()
{
    const auto journal = std::make_shared<JournalStandIn>();
    journal->shut();
    quint64 dropped = 0;
    {
        relayhall::LogWriter writer(journal, 4);
        for (int i = 0; i < 100; ++i)
            writer.write(QStringLiteral("entry %1").arg(i)); // none of these waits
        dropped = writer.dropped();
        QVERIFY(dropped >= 90);
        journal->open();
        QVERIFY(writer.drain(5000));
        writer.write(QStringLiteral("after"));
        QVERIFY(writer.drain(5000));
        QCOMPARE(writer.dropped(), dropped);
    }
    const QList<QList<QByteArray>> records = journal->records();
    quint64 told = 0;
    qsizetype notices = 0;
    for (const QList<QByteArray> &record : records) {
        if (record[1] == "PRIORITY=4") {
            QVERIFY2(record[0].startsWith("MESSAGE=relayhalld: ")
                         && record[0].endsWith(" log entries were dropped: the output did not "
                                               "take them in time."),
                     record[0].constData());
            told += record[0].mid(20).split(' ').first().toULongLong();
            ++notices;
        } else {
            QCOMPARE(record[1], "PRIORITY=6");
        }
    }
    QVERIFY(notices >= 1 && notices <= 2);
    QCOMPARE(told, dropped);
    QCOMPARE(records.last(), infoRecord("after"));
    QCOMPARE(records.size(), 100 - qsizetype(dropped) + notices + 1);
}

// A journal that never reads again: the program's end waits for the writer no longer than it
// says, and the writer's thread, holding what it uses, ends by itself once the send returns.
void tst_LogWriter::aStalledJournalHoldsUpNeitherWritesNorTheEnd()
{
    const auto journal = std::make_shared<JournalStandIn>();
    journal->shut();
    {
        relayhall::LogWriter writer(journal, 4);
        for (int i = 0; i < 10; ++i)
            writer.write(QStringLiteral("entry"));
        QVERIFY(!writer.drain(50));
    } // no wait here
    journal->open(); // so that the thread ends before the test does
    QTRY_VERIFY(journal.use_count() == 1);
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

void tst_LogWriter::aStalledOutputHoldsBoundedText_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("count");
    QTest::newRow("lines written whole") << int(relayhall::LongestLogEntry) << 2000;
    // Queued as they will be written, longer lines take only their kept part's room: the
    // first row of these fits whole, where 60,000 characters each would not.
    QTest::newRow("60,000-character lines that fit cut") << 60000 << 500;
    QTest::newRow("60,000-character lines past the bound") << 60000 << 2000;
}

void tst_LogWriter::aStalledOutputHoldsBoundedText()
{
    QFETCH(int, length);
    QFETCH(int, count);
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const QByteArray filler(4096, 'f');
    while (::write(fds[1], filler.constData(), std::size_t(filler.size())) > 0) { }
    ::fcntl(fds[1], F_SETFL, 0);
    {
        // A flood while nobody reads: the queue's text fills long before its count of entries.
        relayhall::LogWriter writer(fds[1]);
        const QString entry(length, u'x');
        for (int i = 0; i < count; ++i)
            writer.write(entry);
        const qsizetype queued = relayhall::logEntryText(entry).kept.size();
        const qsizetype held = relayhall::LogWriter::TextCapacity / queued;
        // What waits, and what the writer took to the output before it stalled.
        if (count > 2 * held + 2)
            QVERIFY2(writer.dropped() >= quint64(count - 2 * held - 2),
                     qPrintable(QString::number(writer.dropped())));
        else
            QCOMPARE(writer.dropped(), 0u);
        ::close(fds[0]); // the blocked write fails, and the writer stops
        QVERIFY(writer.drain(5000));
    }
    ::close(fds[1]);
}

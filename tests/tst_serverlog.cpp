/*
 * Checks the log's limit of 63000 characters and the change record that its buffer keeps. An
 * append that fits extends the text, one that would pass the limit replaces it, and takeChange()
 * tells the two apart. Taking a change also resets it, so the tests first take the one left by
 * setText().
 */
#include "serverlog.h"

#include <QTest>

using relayhall::ServerLog;

class tst_ServerLog : public QObject
{
    Q_OBJECT
private slots:
    void sizeRule_data();
    void sizeRule();
    void appendsOnlyTheNewPiece();
};

void tst_ServerLog::sizeRule_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("keptOld");
    // The log before, the entry appended after CR LF, the size afterwards.
    QTest::newRow("reaches exactly 63000") << 62000 << 998 << 63000 << true;
    // 62000 + 2 for CR LF + 999 is 63001, so the old text goes and the separator with it: 999
    // remain, not 1001.
    QTest::newRow("one past: only the entry stays") << 62000 << 999 << 999 << false;
    // With the old text dropped, the entry is still one over the limit, so nothing is kept.
    QTest::newRow("entry alone too long: empty") << 10 << 63001 << 0 << false;
    QTest::newRow("entry of exactly 63000 alone") << 10 << 63000 << 63000 << false;
}

void tst_ServerLog::sizeRule()
{
    QFETCH(int, before);
    QFETCH(int, entry);
    QFETCH(int, after);
    QFETCH(bool, keptOld);
    ServerLog log;
    log.setText(QString(before, u'a'));
    log.buffer().takeChange();
    const QString piece(entry, u'b');
    log.appendEntry(QStringLiteral("\r\n"), piece);
    QCOMPARE(log.text().size(), after);
    QCOMPARE(log.text().startsWith(u'a'), keptOld);
    if (!keptOld && after > 0)
        QCOMPARE(log.text(), piece);
    // Emptying the log counts as a replacement too, not as an empty change.
    QCOMPARE(log.buffer().takeChange().replaced, !keptOld);
}

void tst_ServerLog::appendsOnlyTheNewPiece()
{
    ServerLog log;
    log.setText(QStringLiteral("start"));
    QVERIFY(log.buffer().takeChange().replaced);
    log.appendEntry(QStringLiteral("\r\n"), u"one");
    log.appendEntry(QStringLiteral("\r\n"), u"two");
    const auto change = log.buffer().takeChange();
    // Two appends since the last take merge into one range, here from 5, the length of "start", to
    // 15.
    QVERIFY(!change.replaced);
    QCOMPARE(log.text().sliced(change.from, change.to - change.from),
             QStringLiteral("\r\none\r\ntwo"));
    QCOMPARE(log.text(), QStringLiteral("start\r\none\r\ntwo"));
    QVERIFY(log.buffer().takeChange().isEmpty());

    log.setText(QString(63001, u'x')); // setting too long a text empties the log
    QCOMPARE(log.text(), QString());
}

QTEST_APPLESS_MAIN(tst_ServerLog)
#include "tst_serverlog.moc"

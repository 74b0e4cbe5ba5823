// The text feed's hold: a busy writer's changes wait in its own buffer while the reader has a
// piece still to take and the last hand-over is recent, and nothing written is ever lost or
// shown out of order.

#include "textbuffer.h"
#include "textfeed.h"

#include <QtTest>

using text::TextBuffer;
using text::TextFeed;
using Clock = std::chrono::steady_clock;

class tst_TextFeed : public QObject
{
    Q_OBJECT
private slots:
    void heldOnlyWhileAPieceWaitsAndTheLastIsRecent_data();
    void heldOnlyWhileAPieceWaitsAndTheLastIsRecent();
    void aHeldChangeGoesWithTheNext();
};

void tst_TextFeed::heldOnlyWhileAPieceWaitsAndTheLastIsRecent_data()
{
    QTest::addColumn<bool>("readerTook");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("held");
    const int limit = int(TextFeed::HoldLimit.count());
    QTest::newRow("piece waiting, recent") << false << 1 << true;
    QTest::newRow("piece waiting, just short of the limit") << false << limit - 1 << true;
    QTest::newRow("piece waiting, at the limit") << false << limit << false;
    QTest::newRow("piece taken, recent") << true << 1 << false;
}

void tst_TextFeed::heldOnlyWhileAPieceWaitsAndTheLastIsRecent()
{
    QFETCH(bool, readerTook);
    QFETCH(int, afterMs);
    QFETCH(bool, held);
    TextFeed feed;
    TextBuffer source, shown;
    const Clock::time_point start(std::chrono::hours(1));
    source.append(u"first");
    const TextFeed::Offer first = feed.offer(source, start);
    QVERIFY(first.wake); // the reader has taken nothing yet
    QVERIFY(!first.held);
    if (readerTook)
        QVERIFY(feed.takeInto(shown));
    source.replace(u"second");
    const TextFeed::Offer next = feed.offer(source, start + std::chrono::milliseconds(afterMs));
    QCOMPARE(next.held, held);
    QVERIFY(!next.wake); // the reader looks again by itself, or was told already
    QCOMPARE(source.changed(), held);
    while (feed.takeInto(shown)) { }
    QCOMPARE(shown.text(), held ? QStringLiteral("first") : QStringLiteral("second"));
}

void tst_TextFeed::aHeldChangeGoesWithTheNext()
{
    TextFeed feed;
    TextBuffer source, shown;
    Clock::time_point now(std::chrono::hours(1));
    source.append(u"a");
    feed.offer(source, now);
    // Appends and a replacement while the piece waits: held, then handed over as one.
    source.append(u"b");
    QVERIFY(feed.offer(source, now += std::chrono::milliseconds(1)).held);
    source.replace(u"c");
    source.append(u"d");
    QVERIFY(feed.offer(source, now += std::chrono::milliseconds(1)).held);
    QVERIFY(feed.takeInto(shown));
    QCOMPARE(shown.text(), QStringLiteral("a"));
    source.append(u"e");
    const TextFeed::Offer after = feed.offer(source, now += std::chrono::milliseconds(1));
    QVERIFY(!after.held);
    QVERIFY(feed.takeInto(shown));
    QCOMPARE(shown.text(), QStringLiteral("cde"));
    QVERIFY(!feed.takeInto(shown));
    // Nothing to hand over is never held.
    QVERIFY(!feed.offer(source, now += std::chrono::milliseconds(1)).held);
}

QTEST_APPLESS_MAIN(tst_TextFeed)
#include "tst_textfeed.moc"

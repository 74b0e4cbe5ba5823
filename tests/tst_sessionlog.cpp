// The session kept behind the transcript (where the box holds each line, the bound and what
// was dropped, find, the saved text) and where the user left off (the marker, the unread count,
// the lines below a view read back), on the times the test gives.

#include "readingplace.h"
#include "sessionlog.h"

#include <QtTest>

using wisplet::ReadingPlace;
using wisplet::SessionLog;

class tst_SessionLog : public QObject
{
    Q_OBJECT
private slots:
    void boxBlocks_data();
    void boxBlocks();
    void bound_data();
    void bound();
    void find_data();
    void find();
    void findGoesRoundEveryMatch();
    void compactStore_data();
    void compactStore();
    void save_data();
    void save();
    void readingPlace_data();
    void readingPlace();
};

namespace {

const QDateTime Start(QDate(2027, 1, 4), QTime(13, 2, 7));

// Texts appended a second apart; one that begins with '!' replaces the transcript instead.
void feed(SessionLog &log, const QStringList &texts)
{
    int second = 0;
    for (const QString &text : texts) {
        if (text.startsWith(u'!'))
            log.replaced(text.sliced(1));
        else
            log.appended(text, Start.addSecs(second++));
    }
}

} // namespace

// Where the box holds each line: its first block and the blocks it takes, counted as the box
// counts line breaks; a replacement starts the box over.
void tst_SessionLog::boxBlocks_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("firstBlocks"); // -1: no longer in the box
    QTest::addColumn<QList<int>>("blocks");
    QTest::newRow("lines after the welcome")
        << QStringList { "!Welcome\r\n     Your Nick: ann", "ann: hi", "bob: yo" }
        << QList<int> { 2, 3 } << QList<int> { 1, 1 };
    QTest::newRow("line breaks inside") << QStringList { "!W", "a\r\nb", "c\rd\ne", "f\r\r\ng" }
                                        << QList<int> { 1, 3, 6 } << QList<int> { 2, 3, 3 };
    QTest::newRow("a notice between line breaks of its own")
        << QStringList { "!W", "a", "\r\nConnection to host lost!", "b" } << QList<int> { 1, 2, 4 }
        << QList<int> { 1, 2, 1 };
    QTest::newRow("the box started over")
        << QStringList { "!W", "a", "b", "!>>>  Cleared\r\n x\r\n y", "c" }
        << QList<int> { -1, -1, 3 } << QList<int> { 1, 1, 1 };
}

void tst_SessionLog::boxBlocks()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, firstBlocks);
    QFETCH(QList<int>, blocks);
    SessionLog log;
    feed(log, texts);
    QCOMPARE(log.end() - log.firstKept(), firstBlocks.size());
    for (qsizetype i = 0; i < firstBlocks.size(); ++i) {
        const SessionLog::Line *line = log.line(log.firstKept() + i);
        QVERIFY(line);
        QCOMPARE(log.inBox(*line), firstBlocks[i] >= 0);
        if (firstBlocks[i] < 0)
            continue;
        QCOMPARE(line->firstBlock, firstBlocks[i]);
        QCOMPARE(line->blocks, blocks[i]);
        for (int b = 0; b < blocks[i]; ++b)
            QCOMPARE(log.lineAtBlock(firstBlocks[i] + b), line);
    }
    QCOMPARE(log.lineAtBlock(0), nullptr); // the welcome, or the cleared-buffer block
}

// The kept lines stay within the bound, the newest always kept, and what went is told.
void tst_SessionLog::bound_data()
{
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<qint64>("kept");
    QTest::addColumn<QString>("dropped");
    constexpr qint64 O = SessionLog::Overhead;
    QTest::newRow("within") << 10 * (O + 20) << QList<int>(9, 10) << qint64(9) << QString();
    QTest::newRow("at the bound") << 10 * (O + 20) << QList<int>(10, 10) << qint64(10) << QString();
    QTest::newRow("one over") << 10 * (O + 20) << QList<int>(11, 10) << qint64(10)
                              << "1 earlier line (0.0 MB) was not kept";
    QTest::newRow("many over") << 3 * (O + 2'000'000) << QList<int>(7, 1'000'000) << qint64(3)
                               << "4 earlier lines (7.6 MB) were not kept";
    QTest::newRow("a line longer than the bound")
        << 2 * (O + 20) << QList<int> { 10, 10, 5000 } << qint64(1)
        << "2 earlier lines (0.0 MB) were not kept";
}

void tst_SessionLog::bound()
{
    QFETCH(qint64, bound);
    QFETCH(QList<int>, lengths);
    QFETCH(qint64, kept);
    QFETCH(QString, dropped);
    SessionLog log(bound);
    QStringList texts;
    for (int i = 0; i < lengths.size(); ++i)
        texts.append(QString(lengths[i], QChar(u'a' + i)));
    feed(log, texts);
    QCOMPARE(log.end(), lengths.size());
    QCOMPARE(log.end() - log.firstKept(), kept);
    QVERIFY(log.keptBytes() <= bound || kept == 1);
    QCOMPARE(log.droppedLines(), lengths.size() - kept);
    QCOMPARE(log.droppedText(), dropped);
    // The newest are the ones kept, whole.
    QCOMPARE(log.text(log.end() - 1), texts.last());
    QCOMPARE(log.line(log.firstKept() - 1), nullptr);
}

void tst_SessionLog::find_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QList<int>>("from"); // line, at; empty: none
    QTest::addColumn<bool>("forward");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QList<int>>("found"); // line, at; empty: none
    QTest::addColumn<bool>("wrapped");
    const QStringList chat { "ann: lunch?", "bob: Lunch at one", "cy: no", "ann: lunch lunch" };
    QTest::newRow("first, forward")
        << chat << "lunch" << QList<int>() << true << false << QList<int> { 0, 5 } << false;
    QTest::newRow("last, backward")
        << chat << "lunch" << QList<int>() << false << false << QList<int> { 3, 11 } << false;
    QTest::newRow("next in the same line")
        << chat << "lunch" << QList<int> { 3, 5 } << true << false << QList<int> { 3, 11 } << false;
    QTest::newRow("previous in the same line") << chat << "lunch" << QList<int> { 3, 11 } << false
                                               << false << QList<int> { 3, 5 } << false;
    QTest::newRow("next line") << chat << "lunch" << QList<int> { 0, 5 } << true << false
                               << QList<int> { 1, 5 } << false;
    QTest::newRow("case") << chat << "Lunch" << QList<int> { 1, 5 } << true << true
                          << QList<int> { 1, 5 } << true;
    QTest::newRow("round the end")
        << chat << "lunch" << QList<int> { 3, 11 } << true << false << QList<int> { 0, 5 } << true;
    QTest::newRow("round the start")
        << chat << "ann" << QList<int> { 0, 0 } << false << false << QList<int> { 3, 0 } << true;
    QTest::newRow("the only match, again")
        << chat << "no" << QList<int> { 2, 4 } << true << false << QList<int> { 2, 4 } << true;
    QTest::newRow("not there") << chat << "dinner" << QList<int>() << true << false << QList<int>()
                               << false;
    QTest::newRow("empty needle") << chat << "" << QList<int>() << true << false << QList<int>()
                                  << false;
    QTest::newRow("across a line break inside")
        << QStringList { "a", "di: one\r\ntwo" } << "one\r\ntwo" << QList<int>() << true << false
        << QList<int> { 1, 4 } << false;
    QTest::newRow("from a line dropped")
        << chat << "cy" << QList<int> { -5, 0 } << true << false << QList<int> { 2, 0 } << false;
}

void tst_SessionLog::find()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, needle);
    QFETCH(QList<int>, from);
    QFETCH(bool, forward);
    QFETCH(bool, matchCase);
    QFETCH(QList<int>, found);
    QFETCH(bool, wrapped);
    SessionLog log;
    feed(log, texts);
    std::optional<SessionLog::Match> start;
    if (!from.isEmpty())
        start = SessionLog::Match { from[0], from[1], needle.size() };
    bool went = false;
    const std::optional<SessionLog::Match> match = log.find(
        needle, start, forward, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive, &went);
    QCOMPARE(match.has_value(), !found.isEmpty());
    if (!match)
        return;
    QCOMPARE(match->line, found[0]);
    QCOMPARE(match->at, found[1]);
    QCOMPARE(match->length, needle.size());
    QCOMPARE(went, wrapped);
}

// Next after next visits every match once in order and comes round to the first; previous the
// same backward; over lines the bound has dropped as well.
void tst_SessionLog::findGoesRoundEveryMatch()
{
    SessionLog log(40 * (SessionLog::Overhead + 40));
    QStringList texts;
    for (int i = 0; i < 100; ++i)
        texts.append(i % 3 == 0 ? QStringLiteral("ann: tea %1 tea").arg(i)
                                : QStringLiteral("bob: coffee %1").arg(i));
    feed(log, texts);
    QList<std::pair<qint64, qsizetype>> expected;
    for (qint64 n = log.firstKept(); n < log.end(); ++n) {
        const QString text = log.text(n);
        for (qsizetype at = text.indexOf(u"tea"); at >= 0; at = text.indexOf(u"tea", at + 1))
            expected.append({ n, at });
    }
    QVERIFY(expected.size() > 10);
    for (const bool forward : { true, false }) {
        std::optional<SessionLog::Match> match;
        for (qsizetype k = 0; k <= expected.size(); ++k) {
            bool wrapped = false;
            match = log.find(u"tea", match, forward, Qt::CaseInsensitive, &wrapped);
            QVERIFY(match);
            const qsizetype i = k % expected.size();
            const auto want = expected[forward ? i : expected.size() - 1 - i];
            QCOMPARE(std::pair(match->line, match->at), want);
            QCOMPARE(wrapped, k == expected.size());
        }
    }
}

namespace {

// The session's texts made for a kind of talk: the n-th, from 0. All but "breaks" have the
// euro sign, which the code page has and Latin-1 has not.
QString talk(const QString &kind, int n, int teaEvery)
{
    QString text = QStringLiteral("u%1: #%2 lunch at one? caf\u00e9 %3%4 ")
                       .arg(n % 14)
                       .arg(n)
                       .arg(kind == u"breaks" ? QStringLiteral("\u00a3") : QStringLiteral("\u20ac"))
                       .arg(n % 9);
    text += QString(n % 37, u'x');
    if (kind == u"beyond" && n % 50 == 0)
        text += QStringLiteral(" \u03a9 \U0001F600 \u4e2d");
    if (kind == u"breaks" && n % 3 == 0)
        text += QStringLiteral("\r\n  and under it\r\nonce more");
    if (kind == u"long")
        text += QString(40'000, QChar(u'a' + n % 26));
    if (n % teaEvery == 0) {
        // At its start, in its middle or at its end, in either case.
        const QString tea = n % 2 ? QStringLiteral("Tea") : QStringLiteral("tea");
        switch (n % 3) {
        case 0:
            text.prepend(tea);
            break;
        case 1:
            text.insert(text.size() / 2, tea);
            break;
        default:
            text.append(tea);
        }
    }
    return text;
}

} // namespace

// The texts held packed: each kept text read back as it came, the same lines kept as a plain
// list of them would keep within the bound, every match found in order going round the ends
// and across the packs' edges, the save, and where the box holds each; then the same again
// after more texts have come (packs closed and dropped under what was looked at).
void tst_SessionLog::compactStore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<int>("replaceEvery"); // the box starts over after this many texts
    QTest::addColumn<int>("teaEvery");
    QTest::newRow("code page text, all kept")
        << "chat" << 20000 << SessionLog::DefaultBound << 600 << 7;
    QTest::newRow("code page text, the oldest dropped")
        << "chat" << 6000 << qint64(300'000) << 450 << 5;
    QTest::newRow("a match in every text") << "chat" << 3000 << qint64(150'000) << 1000 << 1;
    QTest::newRow("characters beyond the code page")
        << "beyond" << 12000 << SessionLog::DefaultBound << 700 << 7;
    QTest::newRow("beyond the code page, the oldest dropped")
        << "beyond" << 6000 << qint64(400'000) << 700 << 7;
    QTest::newRow("line breaks inside") << "breaks" << 5000 << qint64(300'000) << 333 << 4;
    QTest::newRow("texts longer than a pack")
        << "long" << 20 << 6 * (SessionLog::Overhead + 80'200) << 3 << 2;
}

void tst_SessionLog::compactStore()
{
    QFETCH(QString, kind);
    QFETCH(int, count);
    QFETCH(qint64, bound);
    QFETCH(int, replaceEvery);
    QFETCH(int, teaEvery);
    SessionLog log(bound);
    QStringList texts;
    int lastReplaced = 0;
    const auto feedTo = [&](int to) {
        for (int n = int(texts.size()); n < to; ++n) {
            if (n > 0 && n % replaceEvery == 0) {
                log.replaced(QStringLiteral(">>>  Cleared\r\n x"));
                lastReplaced = n;
            }
            texts.append(talk(kind, n, teaEvery));
            log.appended(texts.last(), Start.addSecs(n));
        }
    };
    const auto check = [&] {
        // The longest run of the newest that fits, and never none.
        qint64 first = texts.size() - 1;
        qint64 cost = SessionLog::Overhead + 2 * texts.last().size();
        while (first > 0 && cost + SessionLog::Overhead + 2 * texts[first - 1].size() <= bound)
            cost += SessionLog::Overhead + 2 * texts[--first].size();
        QCOMPARE(log.end(), texts.size());
        QCOMPARE(log.firstKept(), first);
        QCOMPARE(log.keptBytes(), cost);
        QCOMPARE(log.droppedLines(), first);
        QCOMPARE(log.text(first - 1), QString());

        // Each text as it came, read from the newest back and from the oldest on.
        for (qint64 n = texts.size() - 1; n >= first; --n)
            QCOMPARE(log.text(n), texts[n]);
        QList<std::pair<qint64, qsizetype>> teas;
        QString saved = QStringLiteral("Wisplet transcript, saved 2027-01-04 14:00:00\n");
        if (first > 0)
            saved += log.droppedText() + u'\n';
        const SessionLog::Line *before = nullptr;
        for (qint64 n = first; n < texts.size(); ++n) {
            const SessionLog::Line *line = log.line(n);
            QVERIFY(line);
            QCOMPARE(log.text(n), texts[n]);
            QCOMPARE(line->arrived, Start.addSecs(n));
            QCOMPARE(log.inBox(*line), n >= lastReplaced);
            if (log.inBox(*line)) {
                QCOMPARE(log.lineAtBlock(line->firstBlock), line);
                QCOMPARE(log.lineAtBlock(line->firstBlock + line->blocks - 1), line);
                if (before && log.inBox(*before))
                    QCOMPARE(line->firstBlock, before->firstBlock + before->blocks);
            }
            before = line;
            for (qsizetype at = texts[n].indexOf(u"tea", 0, Qt::CaseInsensitive); at >= 0;
                 at = texts[n].indexOf(u"tea", at + 1, Qt::CaseInsensitive))
                teas.append({ n, at });
            const QString stamp
                = u'[' + Start.addSecs(n).toString(u"yyyy-MM-dd HH:mm:ss") + QStringLiteral("] ");
            saved += stamp
                + QString(texts[n]).replace(QStringLiteral("\r\n"),
                                            u'\n' + QString(stamp.size(), u' '))
                + u'\n';
        }
        QCOMPARE(QString::fromUtf8(log.saveText(QDateTime(QDate(2027, 1, 4), QTime(14, 0)))),
                 saved);

        QVERIFY(teas.size() > 1);
        for (const bool forward : { true, false }) {
            std::optional<SessionLog::Match> match;
            for (qsizetype k = 0; k <= teas.size(); ++k) {
                bool wrapped = false;
                match = log.find(u"TEA", match, forward, Qt::CaseInsensitive, &wrapped);
                QVERIFY(match);
                const qsizetype i = k % teas.size();
                QCOMPARE(std::pair(match->line, match->at),
                         teas[forward ? i : teas.size() - 1 - i]);
                QCOMPARE(wrapped, k == teas.size());
            }
        }
        QCOMPARE(log.find(u"no such words", std::nullopt, true, Qt::CaseSensitive), std::nullopt);

        // Held packed, the texts take a fraction of what the bound counts (past the newest
        // pack's own room).
        if (log.keptBytes() > 1024 * 1024)
            QVERIFY2(log.packedBytes() * 3 < log.keptBytes(),
                     qPrintable(QStringLiteral("%1 bytes held for %2 counted")
                                    .arg(log.packedBytes())
                                    .arg(log.keptBytes())));
    };
    feedTo(count / 2);
    check();
    if (QTest::currentTestFailed())
        return;
    feedTo(count);
    check();
}

void tst_SessionLog::save_data()
{
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("saved");
    const QString title = "Wisplet transcript, saved 2027-01-04 14:00:00\n";
    QTest::newRow("nothing yet") << SessionLog::DefaultBound << QStringList() << title;
    QTest::newRow("lines, each with its time")
        << SessionLog::DefaultBound << QStringList { "!Welcome", "ann: hi", "bob: yo" }
        << title + "[2027-01-04 13:02:07] ann: hi\n[2027-01-04 13:02:08] bob: yo\n";
    QTest::newRow("line breaks inside, under the first line")
        << SessionLog::DefaultBound << QStringList { "di: one\r\ntwo\rthree\nfour" }
        << title
            + "[2027-01-04 13:02:07] di: one\n                      two\n"
              "                      three\n                      four\n";
    QTest::newRow("a notice") << SessionLog::DefaultBound
                              << QStringList { "\r\nConnection to host lost!" }
                              << title + "[2027-01-04 13:02:07] Connection to host lost!\n";
    QTest::newRow("across a start over")
        << SessionLog::DefaultBound << QStringList { "a: 1", "!>>>  Cleared", "b: 2" }
        << title + "[2027-01-04 13:02:07] a: 1\n[2027-01-04 13:02:08] b: 2\n";
    QTest::newRow("code page characters, as UTF-8")
        << SessionLog::DefaultBound << QStringList { QString::fromLatin1("ren\xe9: caf\xe9 \xbd") }
        << title + QString::fromUtf8("[2027-01-04 13:02:07] ren\u00e9: caf\u00e9 \u00bd\n");
    QTest::newRow("with what was dropped")
        << 2 * (SessionLog::Overhead + 8) << QStringList { "a: 1", "b: 2", "c: 3" }
        << title
            + "1 earlier line (0.0 MB) was not kept\n[2027-01-04 13:02:08] b: 2\n"
              "[2027-01-04 13:02:09] c: 3\n";
}

void tst_SessionLog::save()
{
    QFETCH(qint64, bound);
    QFETCH(QStringList, texts);
    QFETCH(QString, saved);
    SessionLog log(bound);
    feed(log, texts);
    const QByteArray text = log.saveText(QDateTime(QDate(2027, 1, 4), QTime(14, 0)));
    QCOMPARE(QString::fromUtf8(text), saved);
    QCOMPARE(text, saved.toUtf8());
}

// Steps: s a line shown, L the window left, B back, f Auto Scroll off, F on, E the view at the
// end. The marker (the last line read, when lines came after it), the unread count and the
// lines below after the steps.
void tst_SessionLog::readingPlace_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("marker"); // -1: none
    QTest::addColumn<int>("unread");
    QTest::addColumn<int>("below");
    QTest::newRow("never left") << "sss" << -1 << 0 << 0;
    QTest::newRow("left, nothing new") << "sssL" << -1 << 0 << 0;
    QTest::newRow("left, lines came") << "sssLss" << 2 << 2 << 0;
    QTest::newRow("back: read, the marker stays") << "sssLssB" << 2 << 0 << 0;
    QTest::newRow("back, then more lines") << "sssLssBs" << 2 << 0 << 0;
    QTest::newRow("left again: the marker moves") << "sssLssBsLs" << 5 << 1 << 0;
    QTest::newRow("left and back with nothing new") << "sssLssBLB" << -1 << 0 << 0;
    QTest::newRow("left before any line") << "Lss" << -1 << 2 << 0;
    QTest::newRow("a second leaving with no return in between") << "sLsLs" << 0 << 2 << 0;
    QTest::newRow("reading back") << "sfsss" << -1 << 0 << 3;
    QTest::newRow("reading back, at the end") << "sfssEs" << -1 << 0 << 1;
    QTest::newRow("Auto Scroll on again") << "sfssF" << -1 << 0 << 0;
    QTest::newRow("Auto Scroll on: none below") << "ssss" << -1 << 0 << 0;
    QTest::newRow("reading back while away") << "sfLssBss" << 0 << 0 << 4;
}

void tst_SessionLog::readingPlace()
{
    QFETCH(QString, steps);
    QFETCH(int, marker);
    QFETCH(int, unread);
    QFETCH(int, below);
    ReadingPlace place;
    qint64 line = 0;
    for (const QChar step : steps) {
        switch (step.unicode()) {
        case 's':
            place.shown(line++);
            break;
        case 'L':
            place.left();
            break;
        case 'B':
            place.back();
            break;
        case 'f':
            place.setFollowing(false);
            break;
        case 'F':
            place.setFollowing(true);
            break;
        case 'E':
            place.viewAtEnd();
            break;
        }
    }
    QCOMPARE(place.marker().value_or(-1), marker);
    QCOMPARE(place.unread(), unread);
    QCOMPARE(place.below(), below);
    const QString title = QStringLiteral("Vudevi Nimbalo Client");
    QCOMPARE(place.title(title), unread ? QStringLiteral("(%1) %2").arg(unread).arg(title) : title);
    QCOMPARE(place.belowText().isEmpty(), below == 0);
}

QTEST_MAIN(tst_SessionLog)
#include "tst_sessionlog.moc"

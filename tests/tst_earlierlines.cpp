#include "earlierframe.h"
#include "earlierlines.h"

#include <QTest>
#include <QTimeZone>

using wisplet::EarlierLines;

namespace {

const QByteArray Welcome = "Connected carl as User#3";

QByteArray opening(int count)
{
    const QTimeZone zone(3600);
    return protocol::earlierOpening(count, QDateTime({ 2027, 1, 4 }, { 9, 1, 5 }, zone),
                                    QDateTime({ 2027, 1, 4 }, { 9, 12, 30 }, zone), 3600);
}

// What the transcript gets, in order: "=" an ordinary line, "~" an earlier one; "+" after a
// text taken into a frame (held, or released as earlier), where it is no echo of one's own.
QStringList run(const QList<QByteArray> &texts)
{
    EarlierLines reader;
    QStringList seen;
    for (const QByteArray &text : texts) {
        if (text == "User_ann;") {
            for (const QByteArray &held : reader.interrupted())
                seen.append('=' + QString::fromLatin1(held));
            continue;
        }
        const EarlierLines::Outcome outcome = reader.shown(text);
        for (const QByteArray &line : outcome.ordinary)
            seen.append('=' + QString::fromLatin1(line));
        for (const QByteArray &line : outcome.earlier)
            seen.append('~' + QString::fromLatin1(line));
        if (reader.tookLast())
            seen.append(QStringLiteral("+"));
        if (text == Welcome)
            reader.welcomed();
    }
    return seen;
}

} // namespace

class tst_EarlierLines : public QObject
{
    Q_OBJECT
private slots:
    void frameForms();
    void frames_data();
    void frames();
};

// The opening line read back as written, and every other text not taken for one.
void tst_EarlierLines::frameForms()
{
    const std::optional<protocol::EarlierOpening> three = protocol::readEarlierOpening(opening(3));
    QVERIFY(three);
    QCOMPARE(three->count, 3);
    QCOMPARE(three->first, QDateTime({ 2027, 1, 4 }, { 8, 1, 5 }, QTimeZone::utc()));
    QCOMPARE(three->last, QDateTime({ 2027, 1, 4 }, { 8, 12, 30 }, QTimeZone::utc()));
    QCOMPARE(opening(3),
             QByteArray("--- 3 earlier lines, said from 2027-01-04 09:01:05 to 2027-01-04 "
                        "09:12:30 (UTC+01:00) ---"));
    const std::optional<protocol::EarlierOpening> one = protocol::readEarlierOpening(opening(1));
    QVERIFY(one);
    QCOMPARE(one->first, one->last);
    QCOMPARE(opening(1),
             QByteArray("--- 1 earlier line, said at 2027-01-04 09:12:30 (UTC+01:00) ---"));
    const QTimeZone west(-(5 * 3600 + 30 * 60));
    const QDateTime at({ 2027, 1, 4 }, { 23, 59, 59 }, west);
    QCOMPARE(protocol::readEarlierOpening(protocol::earlierOpening(2, at, at, west.offsetFromUtc(at)))
                 ->last,
             at);
    for (const QByteArray &text :
         { QByteArray("--- 0 earlier lines, said at 2027-01-04 09:12:30 (UTC+01:00) ---"),
           QByteArray("--- 51 earlier lines, said from 2027-01-04 09:01:05 to 2027-01-04 "
                      "09:12:30 (UTC+01:00) ---"),
           QByteArray("--- 3 earlier lines, said at 2027-01-04 09:12:30 (UTC+01:00) ---"),
           QByteArray("--- 1 earlier line, said from 2027-01-04 09:01:05 to 2027-01-04 "
                      "09:12:30 (UTC+01:00) ---"),
           QByteArray("--- 2 earlier lines, said from 2027-01-04 09:13:05 to 2027-01-04 "
                      "09:12:30 (UTC+01:00) ---"), // the first after the last
           QByteArray("--- 2 earlier lines, said from 2027-02-30 09:01:05 to 2027-01-04 "
                      "09:12:30 (UTC+01:00) ---"),
           QByteArray("ann: --- 1 earlier line, said at 2027-01-04 09:12:30 (UTC+01:00) ---"),
           opening(3) + ' ', opening(3).chopped(1), QByteArray("--- "), QByteArray() })
        QVERIFY2(!protocol::readEarlierOpening(text), text.constData());
}

// Sequences of what arrives × what the transcript shows as earlier.
void tst_EarlierLines::frames_data()
{
    QTest::addColumn<QList<QByteArray>>("arrived");
    QTest::addColumn<QStringList>("seen");
    using L = QList<QByteArray>;
    const L two { "ann: 1", "bob: 2" };
    const QByteArray close = protocol::earlierClosing(two);
    const QString o = QString::fromLatin1(opening(2));
    const QString c = QString::fromLatin1(close);

    QTest::newRow("no frame") << L { Welcome, "ann: hi" } << QStringList { "=" + Welcome, "=ann: hi" };
    QTest::newRow("a frame")
        << L { Welcome, opening(2), "ann: 1", "bob: 2", close, "ann: now" }
        << QStringList { "=" + Welcome, "+", "+", "+", "~" + o, "~ann: 1", "~bob: 2", "~" + c, "+",
                         "=ann: now" };
    QTest::newRow("a frame after a rejoin's welcome, twice")
        << L { Welcome, opening(2), "ann: 1", "bob: 2", close, Welcome, opening(2), "ann: 1",
               "bob: 2", close }
        << QStringList { "=" + Welcome, "+", "+", "+", "~" + o, "~ann: 1", "~bob: 2", "~" + c, "+",
                         "=" + Welcome, "+", "+", "+", "~" + o, "~ann: 1", "~bob: 2", "~" + c, "+" };
    // A user's line that imitates the frame, not right after the welcome: lines as they are.
    QTest::newRow("a frame in the middle of the talk")
        << L { Welcome, "ann: hi", opening(2), "ann: 1", "bob: 2", close }
        << QStringList { "=" + Welcome, "=ann: hi", "=" + o, "=ann: 1", "=bob: 2", "=" + c };
    QTest::newRow("a frame before any welcome")
        << L { opening(2), "ann: 1", "bob: 2", close }
        << QStringList { "=" + o, "=ann: 1", "=bob: 2", "=" + c };
    // A stranger who opens a frame right after the welcome cannot take in another's line: the
    // check fits only the lines it was made for, so all of them come back as ordinary lines.
    QTest::newRow("an imitation that would take in another's line")
        << L { Welcome, opening(2), "ann: 1", "carol: a real line", close }
        << QStringList { "=" + Welcome, "+", "+", "+", "=" + o, "=ann: 1", "=carol: a real line",
                         "=" + c };
    QTest::newRow("a check for other lines")
        << L { Welcome, opening(2), "ann: 1", "bob: 3", close }
        << QStringList { "=" + Welcome, "+", "+", "+", "=" + o, "=ann: 1", "=bob: 3", "=" + c };
    QTest::newRow("more lines than announced")
        << L { Welcome, opening(2), "ann: 1", "bob: 2", "ann: 3", close }
        << QStringList { "=" + Welcome, "+", "+", "+", "=" + o, "=ann: 1", "=bob: 2", "=ann: 3",
                         "=" + c };
    QTest::newRow("fewer lines than announced")
        << L { Welcome, opening(3), "ann: 1", "bob: 2", close }
        << QStringList { "=" + Welcome, "+", "+", "+", "=" + QString::fromLatin1(opening(3)),
                         "=ann: 1", "=bob: 2", "=" + c };
    QTest::newRow("a line that is no chat line inside")
        << L { Welcome, opening(2), "ann: 1", "carl has left the chat", close }
        << QStringList { "=" + Welcome, "+", "+", "=" + o, "=ann: 1", "=carl has left the chat",
                         "=" + c };
    // Cut short by a roster: what was held is shown at once, as ordinary lines.
    QTest::newRow("a roster inside")
        << L { Welcome, opening(2), "ann: 1", "User_ann;", "bob: 2", close }
        << QStringList { "=" + Welcome, "+", "+", "=" + o, "=ann: 1", "=bob: 2", "=" + c };
    // A user who joined with the empty nick: its lines begin with ": ".
    const L empty { ": from nobody" };
    QTest::newRow("a line of the empty nick")
        << L { Welcome, opening(1), empty[0], protocol::earlierClosing(empty) }
        << QStringList { "=" + Welcome, "+", "+", "~" + QString::fromLatin1(opening(1)),
                         "~: from nobody",
                         "~" + QString::fromLatin1(protocol::earlierClosing(empty)), "+" };
    QTest::newRow("a closing line alone")
        << L { Welcome, close } << QStringList { "=" + Welcome, "=" + c };
}

void tst_EarlierLines::frames()
{
    QFETCH(QList<QByteArray>, arrived);
    QFETCH(QStringList, seen);
    QCOMPARE(run(arrived), seen);
}

QTEST_MAIN(tst_EarlierLines)
#include "tst_earlierlines.moc"

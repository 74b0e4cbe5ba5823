#include "chatwatch.h"

#include <QTest>

using wisplet::ChatWatch;
using wisplet::ServerWatch;

// Where the server's silence and the user's own lines meet, over long runs on the test's clock:
// after every step the strip, the datagrams to send, the notification and the next wake-up.
class tst_ChatWatch : public QObject
{
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
};

namespace {

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000, 'g', 10);
}

QString describe(const ChatWatch::Strip &strip)
{
    if (!strip.shown())
        return QStringLiteral("no strip");
    QStringList parts;
    if (!strip.server.isEmpty()) {
        parts.append(
            strip.server == ServerWatch::NotAnsweringText       ? QStringLiteral("not answering")
                : strip.server == ServerWatch::TryingAgainText  ? QStringLiteral("trying again")
                : strip.server == ServerWatch::JoiningAgainText ? QStringLiteral("joining again")
                                                                : strip.server);
        if (strip.joinAgain)
            parts.last() += QStringLiteral(" [Join again]");
    }
    if (!strip.unconfirmed.isEmpty()) {
        QStringList lines;
        for (const QByteArray &line : strip.unconfirmed)
            lines.append(QString::fromLatin1(line.mid(5))); // after "ann: "
        parts.append(QStringLiteral("unconfirmed ") + lines.join(u' ')
                     + (strip.resendEnabled ? QStringLiteral(" [Resend]") : QString()));
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace

void tst_ChatWatch::sequences_data()
{
    // Steps at seconds: "join" (the first join, as ann), "heard <datagram>", "line <text>" (the
    // user's chat line "ann: <text>"), "resend", "again" (Join again), "close", "check". After
    // each: what the turn says (join, farewell, resend and its lines, notify, changed; hidden for
    // a datagram not to show), the strip, and the next wake-up.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    const QString welcome1 = QStringLiteral("Connected ann as User#1");
    const QString welcome2 = QStringLiteral("Connected ann as User#2");

    QTest::newRow("silence, datagram, silence, line, silence, close")
        << QStringList { "0 join",           "1 heard " + welcome1,
                         "18 check",         "20 heard User_ann;",
                         "37 check",         "38 heard User_ann;",
                         "40 line hi",       "43 check",
                         "44 heard ann: hi", "61 check",
                         "76 check",         "80 heard " + welcome1,
                         "85 close",         "200 check",
                         "201 again" }
        << QStringList {
               "0: | no strip | next 11",
               "1: | no strip | next 18",
               "18: changed | not answering [Join again] | next 33",
               "20: changed | no strip | next 37",
               "37: changed | not answering [Join again] | next 52",
               "38: changed | no strip | next 55",
               "40: | no strip | next 43",
               "43: changed | unconfirmed hi [Resend] | next 55",
               "44: changed | no strip | next 61",
               "61: changed | not answering [Join again] | next 76",
               "76: join notify changed | joining again [Join again] | next 91",
               "80: changed | no strip | next 97",
               "85: | no strip | next none",
               "200: | no strip | next none",
               "201: | no strip | next none",
           };

    QTest::newRow("a server restarted with nobody: joins again, spaced, until it answers")
        << QStringList { "0 join",
                         "1 heard " + welcome1,
                         "6 heard User_ann;",
                         "38 check",
                         "53 check",
                         "83 check",
                         "90 line lost",
                         "93 check",
                         "143 check",
                         "144 heard " + welcome1,
                         "145 heard User_ann;",
                         "150 line back",
                         "150.2 heard ann: back",
                         "167.2 check" }
        << QStringList {
               "0: | no strip | next 11",
               "1: | no strip | next 18",
               "6: | no strip | next 23",
               "38: join notify changed | joining again [Join again] | next 53",
               "53: join | joining again [Join again] | next 83",
               "83: join | joining again [Join again] | next 143",
               "90: | joining again [Join again] | next 93",
               "93: changed | joining again [Join again]; unconfirmed lost [Resend] | next 143",
               "143: join | joining again [Join again]; unconfirmed lost [Resend] | next 203",
               "144: changed | unconfirmed lost [Resend] | next 161",
               "145: | unconfirmed lost [Resend] | next 162",
               "150: | unconfirmed lost [Resend] | next 153",
               "150.2: | unconfirmed lost [Resend] | next 167.2",
               "167.2: changed | not answering [Join again]; unconfirmed lost [Resend] | next "
               "182.2",
           };

    QTest::newRow("the server still held the user: the welcome twice, the extra slot freed")
        << QStringList { "0 join",
                         "1 heard " + welcome1,
                         "33 check",
                         "33.1 heard " + welcome2,
                         "33.1 heard " + welcome2,
                         "33.2 heard bob: hi",
                         "33.2 heard bob: hi",
                         "33.3 heard ann has left the chat",
                         "33.8 heard bob: hi",
                         "34.4 heard bob: hi",
                         "38 heard User_ann;bob;",
                         "43 heard User_ann;bob;",
                         "46 heard ann has left the chat" }
        << QStringList {
               "0: | no strip | next 11",
               "1: | no strip | next 18",
               "33: join notify changed | joining again [Join again] | next 48",
               "33.1: changed | no strip | next 50.1",
               "33.1: farewell hidden | no strip | next 45.1",
               "33.2: | no strip | next 45.1",
               "33.2: hidden | no strip | next 45.2",
               "33.3: hidden | no strip | next 45.2",
               "33.8: | no strip | next 45.2",
               "34.4: | no strip | next 45.2",
               "38: | no strip | next 45.2",
               "43: | no strip | next 45.2",
               "46: | no strip | next 63",
           };

    QTest::newRow("three slots: what comes before the welcome, and the welcome, three times")
        << QStringList { "0 join",
                         "1 heard " + welcome1,
                         "33 check",
                         "48 check",
                         "48.05 heard Connected bob as User#2",
                         "48.05 heard Connected bob as User#2",
                         "48.05 heard Connected bob as User#2",
                         "48.1 heard Connected ann as User#3",
                         "48.1 heard Connected ann as User#3",
                         "48.15 heard Connected ann as User#3",
                         "48.2 heard bob: hi",
                         "48.2 heard bob: hi",
                         "48.2 heard bob: hi",
                         "48.3 heard ann has left the chat",
                         "48.3 heard ann has left the chat",
                         "53 heard User_bob;ann;",
                         "58 heard User_bob;ann;" }
        << QStringList {
               "0: | no strip | next 11",
               "1: | no strip | next 18",
               "33: join notify changed | joining again [Join again] | next 48",
               "48: join | joining again [Join again] | next 78",
               "48.05: changed | no strip | next 65.05",
               "48.05: hidden | no strip | next 65.05",
               "48.05: hidden | no strip | next 65.05",
               "48.1: | no strip | next 65.1",
               "48.1: farewell hidden | no strip | next 60.1",
               "48.15: farewell hidden | no strip | next 60.15",
               "48.2: | no strip | next 60.15",
               "48.2: hidden | no strip | next 60.2",
               "48.2: hidden | no strip | next 60.2",
               "48.3: hidden | no strip | next 60.2",
               "48.3: hidden | no strip | next 60.2",
               "53: | no strip | next 60.2",
               "58: | no strip | next 60.2",
           };

    QTest::newRow("the farewell for the extra slot lost: sent again while copies come")
        << QStringList { "0 join",
                         "1 heard " + welcome1,
                         "33 check",
                         "34 heard " + welcome2,
                         "34 heard " + welcome2,
                         "35 heard User_ann;ann;",
                         "35 heard User_ann;ann;",
                         "40 heard User_ann;ann;",
                         "40 heard User_ann;ann;",
                         "40.2 heard ann has left the chat",
                         "45 heard User_ann;",
                         "45.6 heard bob: x",
                         "46.2 heard bob: x",
                         "52 check" }
        << QStringList {
               "0: | no strip | next 11",
               "1: | no strip | next 18",
               "33: join notify changed | joining again [Join again] | next 48",
               "34: changed | no strip | next 51",
               "34: farewell hidden | no strip | next 46",
               "35: | no strip | next 46",
               "35: hidden | no strip | next 47",
               "40: | no strip | next 47",
               "40: farewell hidden | no strip | next 52",
               "40.2: hidden | no strip | next 52",
               "45: | no strip | next 52",
               "45.6: | no strip | next 52",
               "46.2: | no strip | next 52",
               "52: | no strip | next 63.2",
           };

    QTest::newRow("the first join's second request took a slot too")
        << QStringList { "0 join",
                         "11 check",
                         "11.2 heard User_ann;ann;",
                         "11.2 heard User_ann;ann;",
                         "11.3 heard ann has left the chat",
                         "16 heard User_ann;",
                         "21 heard User_ann;",
                         "23.2 check",
                         "24 heard ann has left the chat" }
        << QStringList {
               "0: | no strip | next 11",
               "11: join changed | trying again | next 28",
               "11.2: changed | no strip | next 28.2",
               "11.2: farewell hidden | no strip | next 23.2",
               "11.3: hidden | no strip | next 23.2",
               "16: | no strip | next 23.2",
               "21: | no strip | next 23.2",
               "23.2: | no strip | next 38",
               "24: | no strip | next 41",
           };

    QTest::newRow("a line before the join is answered is not followed; one after is")
        << QStringList { "0 join",       "0.5 line early",
                         "4 check",      "5 heard " + welcome1,
                         "6 line later", "9 check",
                         "9.5 resend",   "12.4 check",
                         "12.5 check",   "13 heard ann: later",
                         "14 close",     "14 line after" }
        << QStringList {
               "0: | no strip | next 11",
               "0.5: | no strip | next 11",
               "4: | no strip | next 11",
               "5: | no strip | next 22",
               "6: | no strip | next 9",
               "9: changed | unconfirmed later [Resend] | next 22",
               "9.5: resend later changed | no strip | next 12.5",
               "12.4: | no strip | next 12.5",
               "12.5: changed | unconfirmed later [Resend] | next 22",
               "13: changed | no strip | next 30",
               "14: | no strip | next none",
               "14: | no strip | next none",
           };

    QTest::newRow("after the close order a line left is shown, and Resend sends nothing")
        << QStringList { "0 join",   "1 heard " + welcome1,
                         "2 line a", "5 check",
                         "6 close",  "7 resend",
                         "60 check" }
        << QStringList {
               "0: | no strip | next 11",
               "1: | no strip | next 18",
               "2: | no strip | next 5",
               "5: changed | unconfirmed a [Resend] | next 18",
               "6: changed | unconfirmed a | next none",
               "7: | unconfirmed a | next none",
               "60: | unconfirmed a | next none",
           };

    QTest::newRow("rosters alike five seconds apart are no copies")
        << QStringList { "0 join",
                         "1 heard User_ann;",
                         "6 heard User_ann;",
                         "11 heard User_ann;",
                         "11.5 heard ann: a",
                         "11.5 heard ann: a" }
        << QStringList {
               "0: | no strip | next 11",      "1: | no strip | next 18",
               "6: | no strip | next 23",      "11: | no strip | next 28",
               "11.5: | no strip | next 28.5", "11.5: | no strip | next 28.5",
           };

    QTest::newRow("one notification a silence, however long; the next silence is another")
        << QStringList { "0 join",    "1 heard User_ann;", "18 check",  "33 check",
                         "48 check",  "78 check",          "138 check", "140 heard User_ann;",
                         "157 check", "172 check",         "173 again", "187 check",
                         "203 check" }
        << QStringList {
               "0: | no strip | next 11",
               "1: | no strip | next 18",
               "18: changed | not answering [Join again] | next 33",
               "33: join notify changed | joining again [Join again] | next 48",
               "48: join | joining again [Join again] | next 78",
               "78: join | joining again [Join again] | next 138",
               "138: join | joining again [Join again] | next 198",
               "140: changed | no strip | next 157",
               "157: changed | not answering [Join again] | next 172",
               "172: join notify changed | joining again [Join again] | next 187",
               "173: join | joining again [Join again] | next 203",
               "187: | joining again [Join again] | next 203",
               "203: join | joining again [Join again] | next 263",
           };
}

void tst_ChatWatch::sequences()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    ChatWatch watch;
    QStringList found;
    std::optional<qint64> asked; // the wake-up the last step asked for
    for (const QString &step : steps) {
        const QString at = step.section(u' ', 0, 0);
        const qint64 now = qint64(std::llround(at.toDouble() * 1000));
        const QString what = step.section(u' ', 1, 1);
        const QByteArray rest = step.section(u' ', 2).toLatin1();
        ChatWatch::Turn turn;
        bool hidden = false;
        if (what == u"join") {
            turn = watch.joinSent("ann", now);
        } else if (what == u"heard") {
            const ChatWatch::Heard heard = watch.heard(rest, now);
            turn = heard.turn;
            hidden = !heard.shown;
        } else if (what == u"line") {
            turn = watch.lineSent("ann: " + rest, now);
        } else if (what == u"resend") {
            turn = watch.resend(now);
        } else if (what == u"again") {
            turn = watch.joinAgain(now);
        } else if (what == u"close") {
            turn = watch.closed(now);
        } else {
            turn = watch.check(now);
            // The wake-up asked for is never later than what a check finds due.
            if (turn.sendJoin || turn.notify || turn.stripChanged)
                QVERIFY2(asked && *asked <= now, qPrintable(step));
        }
        QStringList parts;
        if (turn.sendJoin)
            parts.append(QStringLiteral("join"));
        if (turn.sendFarewell)
            parts.append(QStringLiteral("farewell"));
        if (!turn.resend.isEmpty()) {
            QStringList lines;
            for (const QByteArray &line : turn.resend)
                lines.append(QString::fromLatin1(line.mid(5)));
            parts.append(QStringLiteral("resend ") + lines.join(u' '));
        }
        if (turn.notify)
            parts.append(QStringLiteral("notify"));
        if (turn.stripChanged)
            parts.append(QStringLiteral("changed"));
        if (hidden)
            parts.append(QStringLiteral("hidden"));
        // What the strip shows is the watch's to say, the same however often it is asked.
        QCOMPARE(watch.strip(now), watch.strip(now));
        const std::optional<qint64> next = watch.nextDeadline(now);
        asked = next;
        found.append(
            at + QStringLiteral(":") + (parts.isEmpty() ? QString() : u' ' + parts.join(u' '))
            + QStringLiteral(" | ") + describe(watch.strip(now)) + QStringLiteral(" | next ")
            + (next ? seconds(*next) : QStringLiteral("none")));
    }
    if (found != expected)
        qInfo().noquote() << found.join(u'\n');
    for (qsizetype i = 0; i < std::max(found.size(), expected.size()); ++i)
        QCOMPARE(found.value(i), expected.value(i));
}

QTEST_APPLESS_MAIN(tst_ChatWatch)
#include "tst_chatwatch.moc"

#include "linerecall.h"
#include "nickcompletion.h"
#include "ownlines.h"
#include "serverwatch.h"
#include "transcript.h"
#include "weblinks.h"

#include <QTest>

using wisplet::LinkSpan;
using wisplet::OwnLines;
using wisplet::ServerWatch;

Q_DECLARE_METATYPE(QList<LinkSpan>)

namespace QTest {
template<>
char *toString(const QList<LinkSpan> &links)
{
    QByteArray text;
    for (const LinkSpan &link : links)
        text += '[' + QByteArray::number(link.from) + ',' + QByteArray::number(link.length) + ']';
    return qstrdup(text.isEmpty() ? "none" : text.constData());
}
} // namespace QTest

// The chat client's rules for the user's own keys and lines and for the server's answers, over
// the rules themselves: no window, no socket, time from the test.
class tst_ChatRules : public QObject
{
    Q_OBJECT
private slots:
    void nickCompletion_data();
    void nickCompletion();
    void lineRecall_data();
    void lineRecall();
    void lineRecallKeepsTheLast100();
    void webLinks_data();
    void webLinks();
    void linkAtAPlace();

    void serverWatch_data();
    void serverWatch();
    void ownLines_data();
    void ownLines();
    void ownLinesKeepTheLast100();
    void unconfirmedSummary_data();
    void unconfirmedSummary();

    void arrivalTimes();
};

void tst_ChatRules::nickCompletion_data()
{
    QTest::addColumn<QString>("text"); // "|" marks the caret
    QTest::addColumn<QStringList>("nicks");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("result"); // empty: nothing completed, the focus moves on
    const QStringList roster { "ann", "Bob", "bobby", "carl" };
    QTest::newRow("start of the message addresses the user") << "bo|" << roster << 1 << "Bob: |";
    QTest::newRow("any case") << "BOBB|" << roster << 1 << "bobby: |";
    QTest::newRow("inside the message: a blank after it") << "hi ca|" << roster << 1 << "hi carl |";
    QTest::newRow("Tab again: the next match") << "bo|" << roster << 2 << "bobby: |";
    QTest::newRow("and round again") << "bo|" << roster << 3 << "Bob: |";
    QTest::newRow("Tab again after a single match moves on") << "hey an|" << roster << 2 << "";
    QTest::newRow("the text after the caret stays")
        << "ca| rocks" << roster << 1 << "carl: | rocks";
    QTest::newRow("a word on the second line") << "hi\nbo|" << roster << 1 << "hi\nBob |";
    QTest::newRow("no match") << "dave|" << roster << 1 << "";
    QTest::newRow("nothing typed") << "|" << roster << 1 << "";
    QTest::newRow("after a blank") << "hi |" << roster << 1 << "";
    QTest::newRow("empty roster") << "a|" << QStringList() << 1 << "";
    QTest::newRow("an empty nick matches nothing")
        << "a|" << QStringList { "", "al" } << 1 << "al: |";
    QTest::newRow("the same nick twice is one match")
        << "a|" << QStringList { "al", "al", "ann" } << 2 << "ann: |";
    QTest::newRow("a nick with a blank")
        << "ma|" << QStringList { "mary jane" } << 1 << "mary jane: |";
}

void tst_ChatRules::nickCompletion()
{
    QFETCH(QString, text);
    QFETCH(QStringList, nicks);
    QFETCH(int, tabs);
    QFETCH(QString, result);
    wisplet::NickCompletion completion;
    const qsizetype caret = text.indexOf(u'|');
    std::optional<wisplet::NickCompletion::Edit> edit
        = wisplet::NickCompletion::Edit { text.remove(caret, 1), caret };
    for (int i = 0; i < tabs && edit; ++i)
        edit = completion.complete(edit->text, edit->caret, nicks);
    if (result.isEmpty()) {
        QVERIFY(!edit);
        return;
    }
    QVERIFY(edit);
    QCOMPARE(edit->text.insert(edit->caret, u'|'), result);
}

void tst_ChatRules::lineRecall_data()
{
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("typing");
    QTest::addColumn<QString>("keys"); // U and D
    QTest::addColumn<QStringList>("shown"); // after each key; "-" for no change
    const QStringList three { "one\r\n", "two", "three\r\n\r\n" };
    QTest::newRow("Up: the last line, without its line break") << three << ""
                                                               << "U" << QStringList { "three" };
    QTest::newRow("Ups go back, and stop at the first")
        << three << ""
        << "UUUU" << QStringList { "three", "two", "one", "-" };
    QTest::newRow("Down comes back to the text being typed")
        << three << "draft"
        << "UUDD" << QStringList { "three", "two", "three", "draft" };
    QTest::newRow("Down while typing does nothing") << three << "x"
                                                    << "D" << QStringList { "-" };
    QTest::newRow("nothing sent yet") << QStringList() << "x"
                                      << "UD" << QStringList { "-", "-" };
    QTest::newRow("empty lines are not kept") << QStringList { "a", "\r\n", "" } << ""
                                              << "UU" << QStringList { "a", "-" };
    QTest::newRow("a line like the one before is kept once")
        << QStringList { "a", "b", "b\r\n" } << ""
        << "UUU" << QStringList { "b", "a", "-" };
    QTest::newRow("a line break inside stays") << QStringList { "a\r\nb\r\n" } << ""
                                               << "U" << QStringList { "a\r\nb" };
}

void tst_ChatRules::lineRecall()
{
    QFETCH(QStringList, sent);
    QFETCH(QString, typing);
    QFETCH(QString, keys);
    QFETCH(QStringList, shown);
    wisplet::LineRecall recall;
    for (const QString &line : sent)
        recall.sent(line);
    QString box = typing;
    QStringList seen;
    for (const QChar key : keys) {
        const std::optional<QString> next = key == u'U' ? recall.up(box) : recall.down();
        seen.append(next ? *next : QStringLiteral("-"));
        if (next)
            box = *next;
    }
    QCOMPARE(seen, shown);
}

void tst_ChatRules::lineRecallKeepsTheLast100()
{
    wisplet::LineRecall recall;
    for (int i = 1; i <= 130; ++i)
        recall.sent(QString::number(i));
    QString oldest;
    int ups = 0;
    while (const std::optional<QString> line = recall.up(oldest)) {
        oldest = *line;
        ++ups;
    }
    QCOMPARE(ups, 100);
    QCOMPARE(oldest, QStringLiteral("31"));
    // Sending ends the browsing: Up starts from the newest again.
    recall.sent(QStringLiteral("new"));
    QCOMPARE(recall.up(QString()), QStringLiteral("new"));
}

void tst_ChatRules::webLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");
    QTest::newRow("plain") << "bob: see http://example.org now"
                           << QStringList { "http://example.org" };
    QTest::newRow("https with path, query, fragment")
        << "https://a.example/b/c?d=e&f=g#h" << QStringList { "https://a.example/b/c?d=e&f=g#h" };
    QTest::newRow("scheme in any case")
        << "HTTPS://EXAMPLE.ORG" << QStringList { "HTTPS://EXAMPLE.ORG" };
    QTest::newRow("full stop after it")
        << "go to https://example.org/a." << QStringList { "https://example.org/a" };
    QTest::newRow("marks after it")
        << "really? https://x.org/!?'," << QStringList { "https://x.org/" };
    QTest::newRow("in brackets") << "(https://x.org/a)" << QStringList { "https://x.org/a" };
    QTest::newRow("brackets of its own")
        << "(wiki: http://w.org/Foo_(bar))" << QStringList { "http://w.org/Foo_(bar)" };
    QTest::newRow("in angle brackets") << "<http://x.org/a>" << QStringList { "http://x.org/a" };
    QTest::newRow("in quotes") << "\"http://x.org/\"" << QStringList { "http://x.org/" };
    QTest::newRow("two") << "http://a.org and https://b.org"
                         << QStringList { "http://a.org", "https://b.org" };
    QTest::newRow("port and address")
        << "http://192.168.1.5:8080/x" << QStringList { "http://192.168.1.5:8080/x" };
    QTest::newRow("ends at a line break")
        << "http://a.org\r\nnext" << QStringList { "http://a.org" };
    QTest::newRow("ends at a direction override")
        << QStringLiteral("http://a.org\u202Egro.lime") << QStringList { "http://a.org" };
    QTest::newRow("letters of the code page")
        << QStringLiteral("http://caf\u00E9.example/\u00E9")
        << QStringList { QStringLiteral("http://caf\u00E9.example/\u00E9") };
    QTest::newRow("file") << "file:///etc/passwd" << QStringList();
    QTest::newRow("ftp") << "ftp://example.org" << QStringList();
    QTest::newRow("javascript") << "javascript:alert(1)" << QStringList();
    QTest::newRow("mailto") << "mailto:ann@example.org" << QStringList();
    QTest::newRow("a www address alone") << "www.example.org" << QStringList();
    QTest::newRow("scheme alone") << "http://" << QStringList();
    QTest::newRow("no host") << "http:///path" << QStringList();
    QTest::newRow("one slash") << "http:/example.org" << QStringList();
    QTest::newRow("inside a word") << "xhttp://example.org" << QStringList();
    QTest::newRow("blank after the scheme") << "http:// example.org" << QStringList();
    QTest::newRow("another scheme that ends in http") << "shttp://x.org" << QStringList();
    QTest::newRow("empty") << "" << QStringList();
}

void tst_ChatRules::webLinks()
{
    QFETCH(QString, text);
    QFETCH(QStringList, links);
    QStringList found;
    for (const LinkSpan &link : wisplet::findLinks(text))
        found.append(text.mid(link.from, link.length));
    QCOMPARE(found, links);
}

void tst_ChatRules::linkAtAPlace()
{
    const QString line = QStringLiteral("bob: look https://example.org/x. ok");
    QCOMPARE(wisplet::linkAt(line, 10), QUrl(QStringLiteral("https://example.org/x")));
    QCOMPARE(wisplet::linkAt(line, 30), QUrl(QStringLiteral("https://example.org/x")));
    QCOMPARE(wisplet::linkAt(line, 31), std::nullopt); // the full stop
    QCOMPARE(wisplet::linkAt(line, 9), std::nullopt); // the blank before
}

void tst_ChatRules::serverWatch_data()
{
    // Events at seconds: "join", "heard", "close", "again" (the user's Join again), "check";
    // what each check or "again" finds: "join" (a join request to send), "silent", "long", and
    // the status after it.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("rosters keep it quiet")
        << QStringList { "0 join", "2 heard", "7 heard", "12 heard", "28.9 check" }
        << QStringList { "28.9: answering" };
    QTest::newRow("silent 17 s after the last datagram")
        << QStringList { "0 join", "1 heard", "17.9 check", "18 check", "25 check" }
        << QStringList { "17.9: answering", "18: silent not answering", "25: not answering" };
    QTest::newRow("the next datagram ends the silence, and the next one is told again")
        << QStringList { "0 join", "1 heard", "18 check", "19 heard", "19 check", "36 check" }
        << QStringList { "18: silent not answering", "19: answering", "36: silent not answering" };
    QTest::newRow("an unanswered join is sent again once, then spaced out for good")
        << QStringList { "0 join",   "10.9 check",  "11 check",   "27.9 check",
                         "28 check", "43 check",    "57.9 check", "58 check",
                         "88 check", "147.9 check", "148 check",  "208 check" }
        << QStringList {
               "10.9: answering",          "11: join trying again",       "27.9: trying again",
               "28: silent not answering", "43: join long joining again", "57.9: joining again",
               "58: join joining again",   "88: join joining again",      "147.9: joining again",
               "148: join joining again",  "208: join joining again"
           };
    QTest::newRow("a long silence after answers, twice: the spacing starts anew")
        << QStringList { "0 join",   "1 heard",  "33 check", "47.9 check", "48 check",
                         "50 heard", "50 check", "82 check", "97 check" }
        << QStringList { "33: join silent long joining again",
                         "47.9: joining again",
                         "48: join joining again",
                         "50: answering",
                         "82: join silent long joining again",
                         "97: join joining again" };
    QTest::newRow("Join again: at once, and the long silence's own join waits its turn")
        << QStringList { "0 join",   "1 heard",  "5 again", "18 check",
                         "20 again", "33 check", "35 check" }
        << QStringList { "5: answering", "18: silent not answering", "20: join joining again",
                         "33: long joining again", "35: join joining again" };
    QTest::newRow("any answer, and no first join again")
        << QStringList { "0 join", "10 heard", "11 check", "30 check" }
        << QStringList { "11: answering", "30: silent not answering" };
    QTest::newRow("the answer to the second join")
        << QStringList { "0 join", "11 check", "12 heard", "22 check" }
        << QStringList { "11: join trying again", "22: answering" };
    QTest::newRow("after the close order nothing is watched, nobody joins again")
        << QStringList { "0 join",   "1 heard",  "2 close",  "40 check",
                         "41 heard", "80 check", "85 again", "300 check" }
        << QStringList { "40: answering", "80: answering", "85: answering", "300: answering" };
    QTest::newRow("closed while silent: the status goes")
        << QStringList { "0 join", "1 heard", "34 check", "35 close", "35 check", "100 check" }
        << QStringList { "34: join silent long joining again", "35: answering", "100: answering" };
    QTest::newRow("nothing before the join")
        << QStringList { "0 heard", "40 check" } << QStringList { "40: answering" };
}

void tst_ChatRules::serverWatch()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, expected);
    ServerWatch watch;
    QStringList found;
    for (const QString &step : script) {
        const QString at = step.section(u' ', 0, 0);
        const qint64 now = qint64(at.toDouble() * 1000);
        const QString what = step.section(u' ', 1);
        if (what == u"join") {
            watch.joinSent(now);
            continue;
        }
        if (what == u"heard") {
            watch.heard(now);
            continue;
        }
        if (what == u"close") {
            watch.closed();
            continue;
        }
        ServerWatch::Turn turn;
        if (what == u"again") {
            turn.sendJoin = watch.joinAgain(now);
        } else {
            // The next wake-up is never later than the change it is for.
            const std::optional<qint64> next = watch.nextCheck();
            turn = watch.check(now);
            if (turn.sendJoin || turn.silenceBegan || turn.longSilenceBegan)
                QVERIFY(next && *next <= now);
        }
        QStringList parts;
        if (turn.sendJoin)
            parts.append(QStringLiteral("join"));
        if (turn.silenceBegan)
            parts.append(QStringLiteral("silent"));
        if (turn.longSilenceBegan)
            parts.append(QStringLiteral("long"));
        const QString status = watch.statusText();
        parts.append(status.isEmpty()                              ? QStringLiteral("answering")
                         : status == ServerWatch::NotAnsweringText ? QStringLiteral("not answering")
                         : status == ServerWatch::TryingAgainText  ? QStringLiteral("trying again")
                         : status == ServerWatch::JoiningAgainText ? QStringLiteral("joining again")
                                                                   : status);
        found.append(at + QStringLiteral(": ") + parts.join(u' '));
    }
    QCOMPARE(found, expected);
}

void tst_ChatRules::ownLines_data()
{
    // Events at seconds: "sent X", "heard X", "resend"; "check" lists the unconfirmed lines.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("relayed at once")
        << QStringList { "0 sent a", "0.1 heard a", "5 check" } << QStringList { "5:" };
    QTest::newRow("not back within 3 s")
        << QStringList { "0 sent a", "2.9 check", "3 check" } << QStringList { "2.9:", "3: a" };
    QTest::newRow("a late echo takes the mark away")
        << QStringList { "0 sent a", "4 check", "5 heard a", "5 check" }
        << QStringList { "4: a", "5:" };
    QTest::newRow("two alike need two echoes")
        << QStringList { "0 sent a", "0 sent a", "1 heard a", "4 check", "5 heard a", "5 check" }
        << QStringList { "4: a", "5:" };
    QTest::newRow("an echo of nothing sent changes nothing")
        << QStringList { "0 sent a", "1 heard b", "4 check" } << QStringList { "4: a" };
    QTest::newRow("in the order sent")
        << QStringList { "0 sent a", "1 sent b", "2 sent c", "2.5 heard b", "6 check" }
        << QStringList { "6: a c" };
    QTest::newRow("resend: what is overdue, in order, and its wait starts anew")
        << QStringList { "0 sent a",  "1 sent b", "2 sent c",  "4.5 resend",
                         "4.9 check", "5 check",  "7.4 check", "7.5 check" }
        << QStringList { "4.5: resent a b", "4.9:", "5: c", "7.4: c", "7.5: a b c" };
    QTest::newRow("resend sends nothing on its way")
        << QStringList { "0 sent a", "1 resend" } << QStringList { "1: resent" };
}

void tst_ChatRules::ownLines()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, expected);
    OwnLines lines;
    QStringList found;
    const auto names = [](const QList<QByteArray> &list) {
        QStringList out;
        for (const QByteArray &line : list)
            out.append(QString::fromLatin1(line));
        return out.join(u' ');
    };
    for (const QString &step : script) {
        const QString at = step.section(u' ', 0, 0);
        const qint64 now = qint64(at.toDouble() * 1000);
        const QString what = step.section(u' ', 1, 1);
        const QByteArray line = step.section(u' ', 2).toLatin1();
        if (what == u"sent") {
            lines.sent(line, now);
        } else if (what == u"heard") {
            lines.heard(line);
        } else if (what == u"resend") {
            found.append((at + QStringLiteral(": resent ") + names(lines.resend(now))).trimmed());
        } else {
            found.append((at + QStringLiteral(": ") + names(lines.unconfirmed(now))).trimmed());
            // A line becomes overdue no later than the wake-up asked for it.
            if (const std::optional<qint64> next = lines.nextCheck(now))
                QVERIFY(lines.unconfirmed(*next).size() > lines.unconfirmed(now).size());
        }
    }
    QCOMPARE(found, expected);
}

void tst_ChatRules::ownLinesKeepTheLast100()
{
    OwnLines lines;
    for (int i = 1; i <= 120; ++i)
        lines.sent("ann: " + QByteArray::number(i), 0);
    const QList<QByteArray> overdue = lines.unconfirmed(OwnLines::EchoMs);
    QCOMPARE(overdue.size(), 100);
    QCOMPARE(overdue.first(), QByteArray("ann: 21"));
    QVERIFY(!lines.heard("ann: 20")); // forgotten: its echo is nobody's
    QVERIFY(lines.heard("ann: 120"));
}

void tst_ChatRules::unconfirmedSummary_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("summary");
    const QString fsi = QStringLiteral("\u2068"), pdi = QStringLiteral("\u2069");
    QTest::newRow("one line, as typed")
        << QList<QByteArray> { "ann: hello\r\n" } << fsi + "hello" + pdi;
    QTest::newRow("line breaks inside as blanks")
        << QList<QByteArray> { "ann: a\r\nb\r\n\r\n" } << fsi + "a b" + pdi;
    QTest::newRow("a direction override is harmless")
        << QList<QByteArray> { "ann: \xE2\x80\xAE" }
        << fsi + QStringLiteral("\u00E2\u20AC\u00AE") + pdi;
    QTest::newRow("a long line cut in its middle")
        << QList<QByteArray> { "ann: " + QByteArray(150, 'a') + QByteArray(150, 'z') }
        << fsi + QString(99, u'a') + QStringLiteral("\u2026") + QString(99, u'z') + pdi;
    QTest::newRow("several: their count")
        << QList<QByteArray> { "ann: a", "ann: b", "ann: c" } << "3 lines";
}

void tst_ChatRules::unconfirmedSummary()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, summary);
    QCOMPARE(wisplet::unconfirmedSummary(lines, 3), summary);
}

// Each text appended keeps its time, found again by its place among the characters that are not
// line breaks: a text box finds the same place however it breaks the lines.
void tst_ChatRules::arrivalTimes()
{
    wisplet::Transcript transcript;
    transcript.setText(QStringLiteral("Welcome\r\n     Your Nick: ann"));
    const qsizetype welcome = QStringLiteral("Welcome     Your Nick: ann").size();
    transcript.append(u"bob: hi", QTime(14, 2, 33, 250));
    transcript.append(u"bob: two\r\nlines", QTime(14, 2, 33, 900));
    transcript.append(u"\r\nYou were disconnected from server!", QTime(14, 3, 0));
    transcript.append(u"carl: late", QTime(23, 59, 59));
    QCOMPARE(transcript.arrivedAt(0), std::nullopt);
    QCOMPARE(transcript.arrivedAt(welcome - 1), std::nullopt);
    QCOMPARE(transcript.arrivedAt(welcome), QTime(14, 2, 33));
    QCOMPARE(transcript.arrivedAt(welcome + 7 + 12), QTime(14, 2, 33)); // "lines", to the second
    QCOMPARE(transcript.arrivedAt(welcome + 7 + 13), QTime(14, 3, 0));
    const qsizetype carl = welcome + 7 + 13 + 34;
    QCOMPARE(transcript.arrivedAt(carl - 1), QTime(14, 3, 0));
    QCOMPARE(transcript.arrivedAt(carl), QTime(23, 59, 59));
    QCOMPARE(transcript.arrivedAt(carl + 9), QTime(23, 59, 59));
    QCOMPARE(transcript.arrivedAt(carl + 10), std::nullopt); // past the end
    transcript.setText(QStringLiteral(">>>  Cleared"));
    QCOMPARE(transcript.arrivedAt(0), std::nullopt);
}

QTEST_MAIN(tst_ChatRules)
#include "tst_chatrules.moc"

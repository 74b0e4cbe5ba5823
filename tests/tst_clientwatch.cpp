#include "clientfixture.h"
#include "layoutcheck.h"
#include "logtextbox.h"
#include "readablecolours.h"
#include "statusstrip.h"
#include "twips.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

using widgets::twipsRect;

namespace {
int markers = 0;
}

// Wisplet against a stand-in server that drops a line, answers late, falls silent or never
// answers a join, on its clock that the test moves; and the user's keys in the message box and
// mouse in the transcript, on the real chat window.
class tst_ClientWatch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aLineNotRelayedBackAndItsResend();
    void linesAccountedFor_data();
    void linesAccountedFor();
    void silenceAfterSilence();
    void anUnansweredJoin_data();
    void anUnansweredJoin();
    void joiningAgain_data();
    void joiningAgain();
    void theStripLeavesTheWindowAsItWas();
    void theStripIsSpoken();

    void tabNeverSends_data();
    void tabNeverSends();
    void upAndDownRecallLines();
    void linksOpenInTheBrowser();
    void linksAreReadableInEveryScheme_data();
    void linksAreReadableInEveryScheme();
    void eachLineTellsWhenItArrived();

private:
    // Joined as ann, the join answered by a roster naming ann and bob.
    void joinAnswered();
    QString transcript() const { return c->chat()->transcript().text(); }
    // The server relays a datagram; returns once the client has taken it in.
    void relay(const QByteArray &data);
    QLabel *label(const char *name) const { return c->control<QLabel>(name); }
    QPushButton *resend() const { return c->control<QPushButton>("cmdResend"); }
    bool stripShown() const { return c->control<QWidget>("StatusStrip")->isVisible(); }
    // The place in the transcript box of the first character of `text`, in the viewport.
    QPoint placeOf(const QString &text, int offset = 0);
    // The join requests among what the client has sent so far.
    QList<QByteArray> joinsSent();
    // How often a whole line stands in the transcript.
    qsizetype linesReading(const QString &line) const
    {
        return transcript().split(QStringLiteral("\r\n")).count(line);
    }

    std::unique_ptr<ClientFixture> c;
};

void tst_ClientWatch::init()
{
    c = std::make_unique<ClientFixture>();
}

void tst_ClientWatch::cleanup()
{
    c.reset();
}

void tst_ClientWatch::joinAnswered()
{
    QVERIFY(c->join("ann"));
    relay("User_ann;bob;bobby;");
    QTRY_COMPARE(c->users(), (QStringList { "ann", "bob", "bobby" }));
    c->server.clear();
}

void tst_ClientWatch::relay(const QByteArray &data)
{
    c->serverSends(data);
    const QByteArray marker = "(marker " + QByteArray::number(++markers) + ')';
    c->serverSends(marker);
    QTRY_VERIFY(transcript().endsWith(QString::fromLatin1(marker) + QStringLiteral("\r\n")));
}

QPoint tst_ClientWatch::placeOf(const QString &text, int offset)
{
    c->chat()->syncTranscript();
    auto *box = c->control<widgets::LogTextBox>("Chat");
    const QTextCursor found = box->document()->find(text);
    QTextCursor at(box->document());
    at.setPosition(found.selectionStart() + offset);
    return box->cursorRect(at).center() + QPoint(2, 0);
}

QList<QByteArray> tst_ClientWatch::joinsSent()
{
    QList<QByteArray> joins;
    for (const QByteArray &text : c->sentSoFar()) {
        if (text.startsWith("Connect_"))
            joins.append(text);
    }
    return joins;
}

void tst_ClientWatch::aLineNotRelayedBackAndItsResend()
{
    joinAnswered();
    c->chat()->show();
    const QString before = transcript();
    QTest::keyClicks(c->message(), "hello there");
    QTest::keyClick(c->message(), Qt::Key_Return);
    QVERIFY(c->server.waitFor(1));
    QCOMPARE(c->server.texts(), QList<QByteArray> { "ann: hello there\r\n" });
    c->clock.advance(2999);
    QVERIFY(!stripShown());
    c->clock.advance(1);
    QVERIFY(stripShown());
    QVERIFY(label("lblUnconfirmed")->isVisible());
    QVERIFY(!label("lblServerStatus")->isVisible());
    QCOMPARE(label("lblUnconfirmed")->text(),
             QStringLiteral("Not confirmed by the server: \u2068hello there\u2069"));
    QVERIFY(resend()->isVisible() && resend()->isEnabled());
    QCOMPARE(resend()->text(), QStringLiteral("&Resend"));
    QCOMPARE(transcript(), before); // the transcript says only what came

    // Resend with its access key: the very same datagram, once; nothing goes by itself.
    c->server.clear();
    c->chat()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c->chat()));
    QTest::keyClick(c->chat()->windowHandle(), Qt::Key_R, Qt::AltModifier);
    QVERIFY(c->server.waitFor(1)); // the button shows itself pressed first
    QCOMPARE(c->sentSoFar(), QList<QByteArray> { "ann: hello there\r\n" });
    QVERIFY(!stripShown()); // on its way again
    c->clock.advance(10000);
    QVERIFY(stripShown());
    QCOMPARE(c->sentSoFar(), QList<QByteArray>());

    // The echo comes at last.
    c->serverSends("ann: hello there\r\n");
    QTRY_VERIFY(!stripShown());
    QVERIFY(c->message()->hasFocus());
}

void tst_ClientWatch::linesAccountedFor_data()
{
    QTest::addColumn<QStringList>("said"); // sent with the Send button
    QTest::addColumn<QList<QByteArray>>("relayed"); // what the server relays of them
    QTest::addColumn<QString>("shown"); // after 3 s; empty: no strip
    QTest::newRow("relayed at once")
        << QStringList { "hi" } << QList<QByteArray> { "ann: hi" } << "";
    QTest::newRow("two alike need two echoes")
        << QStringList { "hi", "hi" } << QList<QByteArray> { "ann: hi" }
        << QStringLiteral("Not confirmed by the server: \u2068hi\u2069");
    QTest::newRow("several: their count")
        << QStringList { "a", "b", "c" } << QList<QByteArray> { "ann: b" }
        << "Not confirmed by the server: 2 lines";
    QTest::newRow("another's line is no echo")
        << QStringList { "hi" } << QList<QByteArray> { "bob: hi" }
        << QStringLiteral("Not confirmed by the server: \u2068hi\u2069");
    QTest::newRow("orders are not tracked")
        << QStringList { "Drop_bob", "Color_bob" } << QList<QByteArray>() << "";
}

void tst_ClientWatch::linesAccountedFor()
{
    QFETCH(QStringList, said);
    QFETCH(QList<QByteArray>, relayed);
    QFETCH(QString, shown);
    joinAnswered();
    for (const QString &line : said)
        c->say(line);
    QVERIFY(c->server.waitFor(said.size()));
    for (const QByteArray &echo : relayed)
        relay(echo);
    c->clock.advance(3000);
    QCOMPARE(stripShown(), !shown.isEmpty());
    if (!shown.isEmpty())
        QCOMPARE(label("lblUnconfirmed")->text(), shown);
}

// Every silence of three rosters is told, however many came before, and every datagram ends it;
// after the close order nothing is told and nobody joins again.
void tst_ClientWatch::silenceAfterSilence()
{
    joinAnswered();
    c->chat()->show();
    const QString before = transcript();
    for (int round = 0; round < 4; ++round) {
        c->clock.advance(16999);
        QVERIFY(!stripShown());
        c->clock.advance(1);
        QVERIFY2(stripShown(), qPrintable(QString::number(round)));
        QCOMPARE(label("lblServerStatus")->text(), QStringLiteral("The server is not answering."));
        QVERIFY(c->control<QPushButton>("cmdJoinAgain")->isVisible());
        QVERIFY(!label("lblUnconfirmed")->isVisible());
        QVERIFY(!resend()->isVisible());
        // A datagram ends it at once: a roster, or a line after a line of the user's own.
        if (round % 2 == 0) {
            c->serverSends("User_ann;bob;");
        } else {
            c->say(QStringLiteral("anyone?"));
            c->serverSends("ann: anyone?");
        }
        QTRY_VERIFY(!stripShown());
    }
    QCOMPARE(joinsSent(), QList<QByteArray>());
    QVERIFY(!transcript().contains(QStringLiteral("not answering")));

    c->serverSends("Close_");
    QTRY_VERIFY(c->chat()->bolDisconnected());
    QVERIFY(!stripShown());
    for (int i = 0; i < 10; ++i)
        c->clock.advance(30000);
    QVERIFY(!stripShown());
    QCOMPARE(joinsSent(), QList<QByteArray>());
    QVERIFY(transcript().startsWith(before));
}

void tst_ClientWatch::anUnansweredJoin_data()
{
    QTest::addColumn<QByteArray>("answer"); // what the server says, at 5 s
    QTest::addColumn<int>("joins"); // join requests sent in all by 40 s
    QTest::newRow("no answer at all") << QByteArray() << 2;
    QTest::newRow("the welcome") << QByteArray("Connected ann as User#1") << 1;
    QTest::newRow("a roster, the welcome lost") << QByteArray("User_bob;ann;") << 1;
    QTest::newRow("the refusal") << QByteArray("Could not allow you to connect.  Too many users.")
                                 << 1;
    QTest::newRow("the close order") << QByteArray("Close_") << 1;
}

void tst_ClientWatch::anUnansweredJoin()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, joins);
    QVERIFY(c->join("ann"));
    c->clock.advance(5000);
    if (!answer.isEmpty())
        relay(answer);
    c->clock.advance(5999);
    QVERIFY(!stripShown());
    c->clock.advance(1); // 11 s
    if (joins > 1) {
        QVERIFY(stripShown());
        QCOMPARE(label("lblServerStatus")->text(),
                 QStringLiteral("No answer from the server; trying again."));
    }
    c->clock.advance(11000);
    c->clock.advance(11000);
    QList<QByteArray> sent;
    for (const QByteArray &text : c->sentSoFar()) {
        if (text.startsWith("Connect_"))
            sent.append(text);
    }
    QCOMPARE(sent, QList<QByteArray>(joins, "Connect_ann"));
    if (joins == 1)
        return;
    // The second went unanswered too: given up for now, but not for good. When the path opens,
    // the join again 32 s after the last one finds the server.
    QCOMPARE(label("lblServerStatus")->text(), QStringLiteral("The server is not answering."));
    c->clock.advance(9999); // 43 s less one
    QCOMPARE(joinsSent(), QList<QByteArray>());
    c->clock.advance(1);
    QCOMPARE(joinsSent(), QList<QByteArray> { "Connect_ann" });
    QCOMPARE(label("lblServerStatus")->text(),
             QStringLiteral("The server is not answering; joining again."));
    relay("Connected ann as User#1");
    QVERIFY(!stripShown());
    QCOMPARE(linesReading(QStringLiteral("Connected ann as User#1")), 1);
}

void tst_ClientWatch::joiningAgain_data()
{
    // How many slots of the client's address and port the stand-in server holds once it has
    // answered the join again that a long silence brings: one after a restart that knew nobody;
    // more when it still held the user (and took a slot for a join whose welcome was lost), so
    // its welcome and every datagram after it come once for each, until farewells free them.
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("byButton"); // Join again pressed at 17 s instead of waiting
    QTest::newRow("restarted, knowing nobody") << 1 << false;
    QTest::newRow("restarted, Join again") << 1 << true;
    QTest::newRow("still holding the user") << 2 << false;
    QTest::newRow("still holding the user, Join again") << 2 << true;
    QTest::newRow("holding the user twice over") << 3 << false;
}

void tst_ClientWatch::joiningAgain()
{
    QFETCH(int, held);
    QFETCH(bool, byButton);
    QVERIFY(c->join("ann"));
    relay("Connected ann as User#1");
    relay("User_ann;bob;");
    c->chat()->show();
    c->server.clear();

    c->clock.advance(17000);
    QVERIFY(stripShown());
    QPushButton *joinAgain = c->control<QPushButton>("cmdJoinAgain");
    QVERIFY(joinAgain->isVisible() && joinAgain->isEnabled());
    if (byButton) {
        joinAgain->click();
    } else {
        c->clock.advance(14999);
        QCOMPARE(joinsSent(), QList<QByteArray>());
        c->clock.advance(1); // 32 s: no lossy link explains it
    }
    QCOMPARE(joinsSent(), QList<QByteArray> { "Connect_ann" });
    QCOMPARE(label("lblServerStatus")->text(),
             QStringLiteral("The server is not answering; joining again."));
    // Spaced out, for as long as nothing answers: 15 s, 30 s, 60 s, 60 s.
    for (const int gap : { 15000, 30000, 60000, 60000 }) {
        c->clock.advance(gap - 1);
        QCOMPARE(joinsSent(), QList<QByteArray>());
        c->clock.advance(1);
        QCOMPARE(joinsSent(), QList<QByteArray> { "Connect_ann" });
    }

    // The path opens; the server answers the last join.
    const QString before = transcript();
    const QByteArray welcome = "Connected ann as User#" + QByteArray::number(held);
    if (held == 1) {
        relay(welcome);
        relay("User_ann;");
        QCOMPARE(c->sentSoFar(), QList<QByteArray>());
    } else {
        for (const QByteArray &copied : { welcome, QByteArray("bob: did you go?") }) {
            for (int copy = 0; copy < held; ++copy)
                c->serverSends(copied);
        }
        // The extra slots are freed at once, and their notices, the farewells' answers, not
        // shown.
        for (int extra = 1; extra < held; ++extra) {
            QCOMPARE(c->server.textsBefore("Bye_ann"), QList<QByteArray>());
        }
        for (int extra = 1; extra < held; ++extra)
            relay("ann has left the chat");
        relay("User_ann;bob;");
        QCOMPARE(c->sentSoFar(), QList<QByteArray>());
    }
    QVERIFY(!stripShown());
    const QString added = transcript().mid(before.size());
    QCOMPARE(added.count(QString::fromLatin1(welcome)), 1);
    QVERIFY(!added.contains(QStringLiteral("ann has left the chat")));
    if (held > 1)
        QCOMPARE(added.count(QStringLiteral("bob: did you go?")), 1);

    // Answered: no join again, and the next silence starts the watch anew.
    c->clock.advance(16999);
    QVERIFY(!stripShown());
    c->clock.advance(15001);
    QCOMPARE(joinsSent(), QList<QByteArray> { "Connect_ann" });
    c->serverSends("Close_");
    QTRY_VERIFY(c->chat()->bolDisconnected());
    c->server.clear();
    c->clock.advance(300000);
    QCOMPARE(joinsSent(), QList<QByteArray>());
}

// Shown, the strip covers the transcript's top edge and nothing else: the controls keep their
// places and captions, Tab their order, and Resend comes last.
void tst_ClientWatch::theStripLeavesTheWindowAsItWas()
{
    joinAnswered();
    c->chat()->show();
    c->say("lost");
    QVERIFY(c->server.waitFor(1));
    c->clock.advance(17000);
    QVERIFY(label("lblServerStatus")->isVisible() && label("lblUnconfirmed")->isVisible());
    const QRect strip = c->control<QWidget>("StatusStrip")->geometry();
    QVERIFY(twipsRect(0, 0, 4335, 2595).contains(strip));
    QCOMPARE(c->control<QWidget>("Chat")->geometry(), twipsRect(0, 0, 4335, 2595));
    QCOMPARE(c->message()->geometry(), twipsRect(0, 2640, 5715, 285));
    QCOMPARE(c->sendButton()->geometry(), twipsRect(4920, 3000, 735, 375));
    QCOMPARE(c->sendButton()->text(), QStringLiteral("&Send"));
    QCOMPARE(c->chat()->size(), widgets::twipsSize(5745, 3375));
    QCOMPARE(focusChain(c->message(), 9),
             (QStringList { "Message", "cmdSend", "cmdConfig", "cmdQuit", "chkScroll", "lstUsers",
                            "Chat", "cmdJoinAgain", "cmdResend" }));
    // Every text whole, at any scale: the strip is as high as its wrapped lines need, and the
    // transcript's lines start below it, the last one in view.
    for (const char *name : { "lblServerStatus", "lblUnconfirmed" }) {
        QLabel *shown = label(name);
        QVERIFY2(shown->height() >= shown->heightForWidth(shown->width()), name);
        QVERIFY2(shown->height() >= shown->fontMetrics().height(), name);
        QVERIFY2(c->control<QWidget>("StatusStrip")->rect().contains(shown->geometry()), name);
    }
    for (QPushButton *button : { c->control<QPushButton>("cmdJoinAgain"), resend() }) {
        QVERIFY(button->width()
                >= button->fontMetrics().horizontalAdvance(button->text().remove(u'&')));
        QVERIFY(c->control<QWidget>("StatusStrip")->rect().contains(button->geometry()));
    }
    auto *box = c->control<widgets::LogTextBox>("Chat");
    c->chat()->syncTranscript();
    const QRect viewport = box->viewport()->geometry().translated(box->pos());
    QVERIFY(viewport.top() >= strip.bottom());
    QTextCursor end(box->document());
    end.movePosition(QTextCursor::End);
    end.movePosition(QTextCursor::PreviousBlock); // the last line, before the final line break
    const QRect lastLine = box->cursorRect(end).translated(viewport.topLeft());
    QVERIFY2(viewport.contains(lastLine),
             qPrintable(box->document()->lastBlock().previous().text()));
    // A long line fits the strip, cut in its middle.
    c->say(QStringLiteral("start ") + QString(300, u'x') + QStringLiteral(" end"));
    c->say(QStringLiteral("-"));
    relay("ann: lost");
    relay("ann: -");
    c->clock.advance(3000);
    QLabel *unconfirmed = label("lblUnconfirmed");
    QVERIFY2(unconfirmed->text().contains(QStringLiteral("start"))
                 && unconfirmed->text().contains(QStringLiteral("end"))
                 && unconfirmed->text().contains(QStringLiteral("\u2026")),
             qPrintable(unconfirmed->text()));
    QVERIFY(unconfirmed->geometry().right() < resend()->geometry().left());
}

namespace {

// What a screen reader is told of the strip: its text each time it shows (the toolkit tells the
// reader of every widget shown) or, where Qt has announcements, is announced.
class Spoken final : public QObject
{
public:
    explicit Spoken(QWidget *strip)
        : m_strip(strip)
    {
        strip->installEventFilter(this);
        connect(static_cast<wisplet::StatusStrip *>(strip), &wisplet::StatusStrip::announced, this,
                [this](const QString &text) { m_said.append(text); });
    }
    QStringList take() { return std::exchange(m_said, {}); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_strip && event->type() == QEvent::Show) {
            QAccessibleInterface *read = QAccessible::queryAccessibleInterface(m_strip);
            m_said.append(read ? read->text(QAccessible::Name) : QString());
        }
        return false;
    }

private:
    QWidget *m_strip;
    QStringList m_said;
};

} // namespace

// A screen reader is given the strip as a notification, which it speaks when it shows; a change
// of its text while shown is spoken again, once.
void tst_ClientWatch::theStripIsSpoken()
{
    joinAnswered();
    c->chat()->show();
    QWidget *stripWidget = c->control<QWidget>("StatusStrip");
    Spoken spoken(stripWidget);
    QAccessibleInterface *strip = QAccessible::queryAccessibleInterface(stripWidget);
    QVERIFY(strip);
    QCOMPARE(strip->role(), QAccessible::Notification);

    c->clock.advance(17000);
    const QString notAnswering = QStringLiteral("The server is not answering.");
    QCOMPARE(strip->text(QAccessible::Name), notAnswering);
    QVERIFY(!strip->state().invisible);
    QCOMPARE(spoken.take(), QStringList { notAnswering });
    c->clock.advance(1000); // nothing new: nothing said
    QCOMPARE(spoken.take(), QStringList());
    // The focus on Join again stays there through the change.
    QPushButton *joinAgain = c->control<QPushButton>("cmdJoinAgain");
    c->chat()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c->chat()));
    joinAgain->setFocus();
    c->clock.advance(14000);
    QCOMPARE(spoken.take(),
             QStringList { QStringLiteral("The server is not answering; joining again.") });
    QVERIFY(joinAgain->hasFocus());
    c->say(QStringLiteral("hello?"));
    c->clock.advance(3000);
    QCOMPARE(spoken.take(),
             QStringList { QStringLiteral("The server is not answering; joining again. Not "
                                          "confirmed by the server: \u2068hello?\u2069") });
    c->serverSends("ann: hello?");
    c->serverSends("User_ann;bob;");
    QTRY_VERIFY(!stripShown());
    QCOMPARE(spoken.take(), QStringList());
    // A second silence is spoken as the first was.
    c->clock.advance(17000);
    QCOMPARE(spoken.take(), QStringList { notAnswering });
}

void tst_ClientWatch::tabNeverSends_data()
{
    // The message box's text before the key, with "|" for the caret; the nicks of the roster;
    // the key; then the text after it and who has the focus.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("key"); // "Tab", "Tab Tab", "Shift+Tab"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focus");
    QTest::newRow("empty box: Tab moves on") << "|"
                                             << "Tab"
                                             << ""
                                             << "cmdSend";
    QTest::newRow("empty box: Shift+Tab moves back") << "|"
                                                     << "Shift+Tab"
                                                     << ""
                                                     << "back";
    QTest::newRow("a match") << "bo|"
                             << "Tab"
                             << "bob: "
                             << "Message";
    QTest::newRow("the next match") << "bo|"
                                    << "Tab Tab"
                                    << "bobby: "
                                    << "Message";
    QTest::newRow("one match, Tab again: nothing") << "hi ca|"
                                                   << "Tab Tab"
                                                   << "hi carl "
                                                   << "Message";
    QTest::newRow("no match at the start") << "zed|"
                                           << "Tab"
                                           << "zed"
                                           << "Message";
    QTest::newRow("no match mid-sentence") << "see you at the mee|"
                                           << "Tab"
                                           << "see you at the mee"
                                           << "Message";
    QTest::newRow("after a blank") << "half a line |"
                                   << "Tab"
                                   << "half a line "
                                   << "Message";
    QTest::newRow("caret mid-line, no match") << "going h|ome"
                                              << "Tab"
                                              << "going home"
                                              << "Message";
    QTest::newRow("caret mid-line, a match") << "ask b| now"
                                             << "Tab"
                                             << "ask bob  now"
                                             << "Message";
    QTest::newRow("only blanks") << "   |"
                                 << "Tab"
                                 << "   "
                                 << "Message";
    QTest::newRow("a second line") << "first\nse|"
                                   << "Tab"
                                   << "first\nse"
                                   << "Message";
    QTest::newRow("text: Shift+Tab still moves back") << "half typ|"
                                                      << "Shift+Tab"
                                                      << "half typ"
                                                      << "back";
}

void tst_ClientWatch::tabNeverSends()
{
    QFETCH(QString, typed);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, focus);
    QVERIFY(c->join("ann"));
    relay("User_ann;bob;bobby;carl;");
    QTRY_COMPARE(c->users(), (QStringList { "ann", "bob", "bobby", "carl" }));
    c->chat()->show();
    c->chat()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c->chat()));
    c->server.clear();
    QPlainTextEdit *box = c->message();
    box->setFocus();
    const qsizetype caret = typed.indexOf(u'|');
    box->setPlainText(QString(typed).remove(u'|'));
    QTextCursor at = box->textCursor();
    at.setPosition(int(caret));
    box->setTextCursor(at);
    for (const QString &press : key.split(u' ')) {
        if (press == u"Shift+Tab")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(box->toPlainText(), text);
    if (focus == u"back")
        QVERIFY(!box->hasFocus() && !c->sendButton()->hasFocus());
    else
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    // The Tab sent nothing, and unless it reached Send from an empty box, neither does the
    // next Space.
    if (focus != u"cmdSend")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(c->sentSoFar(), QList<QByteArray>());
}

void tst_ClientWatch::upAndDownRecallLines()
{
    joinAnswered();
    c->chat()->show();
    QPlainTextEdit *box = c->message();
    box->setFocus();
    QTest::keyClicks(box, "first");
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(c->server.waitFor(1));
    c->say(QStringLiteral("second"));
    QVERIFY(c->server.waitFor(2));
    c->server.clear();
    QTest::keyClicks(box, "dra");
    const QStringList keys { "Up", "Up", "Up", "Down", "Down", "Down" };
    QStringList shown;
    for (const QString &key : keys) {
        QTest::keyClick(box, key == u"Up" ? Qt::Key_Up : Qt::Key_Down);
        shown.append(box->toPlainText());
    }
    QCOMPARE(shown, (QStringList { "second", "first", "first", "second", "dra", "dra" }));
    // A recalled line goes out as typed anew.
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(c->server.waitFor(1));
    QCOMPARE(c->server.texts(), QList<QByteArray> { "ann: first\r\n" });
}

void tst_ClientWatch::linksOpenInTheBrowser()
{
    joinAnswered();
    c->chat()->show();
    const QString before = transcript();
    relay("bob: see https://example.org/a. or file:///etc/passwd");
    const QString line = QStringLiteral("bob: see https://example.org/a. or file:///etc/passwd");
    QVERIFY(transcript().startsWith(before + line + QStringLiteral("\r\n")));
    auto *box = c->control<widgets::LogTextBox>("Chat");
    QWidget *view = box->viewport();
    QTest::mouseClick(view, Qt::LeftButton, {}, placeOf(QStringLiteral("example.org")));
    QCOMPARE(c->desktop.links, QList<QUrl> { QUrl(QStringLiteral("https://example.org/a")) });
    QTest::mouseClick(view, Qt::LeftButton, {}, placeOf(QStringLiteral("see")));
    QTest::mouseClick(view, Qt::LeftButton, {}, placeOf(QStringLiteral("etc/passwd")));
    QCOMPARE(c->desktop.links.size(), 1);
    // The box holds the same characters: copy and a screen reader read the line as it came.
    QVERIFY(box->toPlainText().contains(line));
}

void tst_ClientWatch::linksAreReadableInEveryScheme_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("link");
    QTest::newRow("light") << QColor(Qt::white) << QColor(0, 0, 255);
    QTest::newRow("dark, with the light scheme's link colour")
        << QColor(30, 30, 30) << QColor(0, 0, 255);
    QTest::newRow("dark") << QColor(30, 30, 30) << QColor(42, 130, 218);
}

void tst_ClientWatch::linksAreReadableInEveryScheme()
{
    QFETCH(QColor, base);
    QFETCH(QColor, link);
    joinAnswered();
    c->chat()->show();
    auto *box = c->control<widgets::LogTextBox>("Chat");
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Link, link);
    box->setPalette(palette);
    relay("bob: http://x.org/ here");
    c->chat()->syncTranscript();
    const QTextBlock block = box->document()->find(QStringLiteral("http://x.org/")).block();
    const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
    QCOMPARE(formats.size(), 1);
    QCOMPARE(formats[0].start, 5);
    QCOMPARE(formats[0].length, 13);
    QVERIFY(formats[0].format.fontUnderline());
    const QColor shown = formats[0].format.foreground().color();
    QVERIFY2(widgets::contrastRatio(shown, base) >= widgets::ReadableContrast,
             qPrintable(shown.name()));
}

void tst_ClientWatch::eachLineTellsWhenItArrived()
{
    joinAnswered(); // at 14:02:33 by the fixture's clock
    c->chat()->show();
    relay("bob: first\r\nof two lines");
    c->clock.advance(61000);
    relay("carl: second");
    QWidget *view = c->control<widgets::LogTextBox>("Chat")->viewport();
    const auto tipAt = [&](const QPoint &at) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, at, view->mapToGlobal(at));
        QApplication::sendEvent(view, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipAt(placeOf(QStringLiteral("first"))), QStringLiteral("14:02:33"));
    QCOMPARE(tipAt(placeOf(QStringLiteral("of two"))), QStringLiteral("14:02:33"));
    QCOMPARE(tipAt(placeOf(QStringLiteral("carl"))), QStringLiteral("14:03:34"));
    QCOMPARE(tipAt(placeOf(QStringLiteral("second"), 5)), QStringLiteral("14:03:34"));
    // The welcome arrived from nowhere: the box's own tip.
    QCOMPARE(tipAt(placeOf(QStringLiteral("Your Nick"))), QStringLiteral("Incoming Chat Data"));
}

QTEST_MAIN(tst_ClientWatch)
#include "tst_clientwatch.moc"

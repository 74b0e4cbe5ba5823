#include "clientfixture.h"
#include "layoutcheck.h"
#include "logtextbox.h"
#include "readablecolours.h"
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
    void theServerFallsSilent();
    void anUnansweredJoin_data();
    void anUnansweredJoin();
    void theStripLeavesTheWindowAsItWas();

    void tabCompletesANick();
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

void tst_ClientWatch::theServerFallsSilent()
{
    joinAnswered();
    c->chat()->show();
    const QString before = transcript();
    c->clock.advance(11999);
    QVERIFY(!stripShown());
    c->clock.advance(1);
    QVERIFY(stripShown());
    QCOMPARE(label("lblServerStatus")->text(), QStringLiteral("The server is not answering."));
    QVERIFY(!label("lblUnconfirmed")->isVisible());
    QVERIFY(!resend()->isVisible());
    QCOMPARE(transcript(), before);
    // What a screen reader is given of it.
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(label("lblServerStatus"));
    QVERIFY(read);
    QCOMPARE(read->text(QAccessible::Name), QStringLiteral("The server is not answering."));
    QVERIFY(!read->state().invisible);

    // The next datagram ends it at once.
    c->serverSends("User_ann;bob;");
    QTRY_VERIFY(!stripShown());
    c->clock.advance(12000);
    QVERIFY(stripShown());

    // After the close order nothing more is expected of the server.
    c->serverSends("Close_");
    QTRY_VERIFY(c->chat()->bolDisconnected());
    QVERIFY(!stripShown());
    c->clock.advance(60000);
    QVERIFY(!stripShown());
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
    if (joins > 1) // the second went unanswered too
        QCOMPARE(label("lblServerStatus")->text(), QStringLiteral("The server is not answering."));
}

// Shown, the strip covers the transcript's top edge and nothing else: the controls keep their
// places and captions, Tab their order, and Resend comes last.
void tst_ClientWatch::theStripLeavesTheWindowAsItWas()
{
    joinAnswered();
    c->chat()->show();
    c->say("lost");
    QVERIFY(c->server.waitFor(1));
    c->clock.advance(12000);
    QVERIFY(label("lblServerStatus")->isVisible() && label("lblUnconfirmed")->isVisible());
    const QRect strip = c->control<QWidget>("StatusStrip")->geometry();
    QVERIFY(twipsRect(0, 0, 4335, 2595).contains(strip));
    QCOMPARE(c->control<QWidget>("Chat")->geometry(), twipsRect(0, 0, 4335, 2595));
    QCOMPARE(c->message()->geometry(), twipsRect(0, 2640, 5715, 285));
    QCOMPARE(c->sendButton()->geometry(), twipsRect(4920, 3000, 735, 375));
    QCOMPARE(c->sendButton()->text(), QStringLiteral("&Send"));
    QCOMPARE(c->chat()->size(), widgets::twipsSize(5745, 3375));
    QCOMPARE(focusChain(c->message(), 8),
             (QStringList { "Message", "cmdSend", "cmdConfig", "cmdQuit", "chkScroll", "lstUsers",
                            "Chat", "cmdResend" }));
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

void tst_ClientWatch::tabCompletesANick()
{
    joinAnswered();
    c->chat()->show();
    c->chat()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c->chat()));
    QPlainTextEdit *box = c->message();
    box->setFocus();
    QTest::keyClicks(box, "BO");
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(box->toPlainText(), QStringLiteral("bob: "));
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(box->toPlainText(), QStringLiteral("bobby: "));
    QVERIFY(box->hasFocus());
    QTest::keyClicks(box, "hi an");
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(box->toPlainText(), QStringLiteral("bobby: hi ann "));
    QCOMPARE(box->textCursor().position(), box->toPlainText().size());
    // Nothing more to complete: Tab moves on, as does Shift+Tab.
    QTest::keyClick(box, Qt::Key_Tab);
    QVERIFY(c->sendButton()->hasFocus());
    box->setFocus();
    QTest::keyClicks(box, "b");
    QTest::keyClick(box, Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(!box->hasFocus());
    QCOMPARE(box->toPlainText(), QStringLiteral("bobby: hi ann b"));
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

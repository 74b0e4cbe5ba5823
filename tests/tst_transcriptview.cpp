// What the chat window draws over and beside its transcript, on the real window offscreen: the
// marker where the user left off and the unread count in the title, the lines that name the
// user, the arrival times' gutter, a link's address as its tip, the notice of the lines below
// a view read back, find over the whole session across the transcript's start over, and the
// saved transcript. None of it changes the box's text, its copy or what a screen reader reads.

#include "clientfixture.h"
#include "logtextbox.h"
#include "paintwatch.h"
#include "transcriptview.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolTip>
#include <QtTest>

using wisplet::TranscriptView;

class tst_TranscriptView : public QObject
{
    Q_OBJECT
private slots:
    void marksLeaveTheTextAlone();
    void markerAndUnreadCount();
    void readingBack_data();
    void readingBack();
    void findAcrossTheStartOver();
    void save_data();
    void save();
    void linkTipShowsTheAddress();
    void marksStayRightAsLinesArriveOneByOne();
};

namespace {

struct Chat
{
    ClientFixture c;
    widgets::LogTextBox *box = nullptr;
    TranscriptView *view = nullptr;
    QWidget elsewhere; // another window the user switches to

    Chat()
    {
        if (!c.join("ann"))
            qWarning("no join");
        box = c.control<widgets::LogTextBox>("Chat");
        view = c.chat()->findChild<TranscriptView *>("TranscriptView");
        elsewhere.resize(100, 100);
    }
    // Lines from the server, once all are in the transcript and in the box.
    void lines(const QList<QByteArray> &lines)
    {
        const qint64 shown = view->session().end() + lines.size();
        for (const QByteArray &line : lines)
            c.serverSends(line);
        QTRY_COMPARE(view->session().end(), shown);
        c.chat()->syncTranscript();
    }
    void activate(QWidget *window)
    {
        window->show();
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
    }
    QAction *action(const char *name) const { return box->findChild<QAction *>(name); }
    QImage shown() const { return box->viewport()->grab().toImage(); }
};

// The box's text, as copied and as a screen reader has it, is the transcript's.
void compareText(widgets::LogTextBox *box, const QString &transcript)
{
    const QString shown = widgets::toDisplayText(transcript);
    QCOMPARE(box->toPlainText(), shown);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Value), shown);
    box->selectAll();
    box->copy();
    QCOMPARE(QApplication::clipboard()->text(), QString(shown).replace(QChar::Nbsp, u' '));
}

} // namespace

void tst_TranscriptView::marksLeaveTheTextAlone()
{
    Chat chat;
    chat.activate(chat.c.chat());
    chat.lines(
        { "bob: hi", "bob: see https://example.org/a", "cy: Ann, lunch?", "cy: annette is late" });
    const QString before = chat.c.chat()->transcript().text();
    QVERIFY(!chat.view->showsTimes());
    chat.action("actShowTimes")->trigger();
    QVERIFY(chat.view->showsTimes());
    QVERIFY(chat.c.chat()->findChild<QWidget *>("TimesGutter")->isVisible());
    chat.activate(&chat.elsewhere); // the marker is drawn
    chat.lines({ "bob: new" });
    chat.action("actFind")->trigger();
    compareText(chat.box, chat.c.chat()->transcript().text());
    QVERIFY(chat.c.chat()->transcript().text().startsWith(before));

    // The line that names the user, and only it, is marked: its left edge is drawn over.
    const wisplet::SessionLog &session = chat.view->session();
    QList<bool> names;
    for (qint64 n = session.firstKept(); n < session.end(); ++n)
        names.append(session.line(n)->namesUser);
    QCOMPARE(names, (QList<bool> { false, false, true, false, false }));
    const QImage image = chat.shown();
    const QColor base = chat.box->palette().color(QPalette::Base);
    for (qint64 n = session.firstKept(); n < session.end(); ++n) {
        const wisplet::SessionLog::Line *line = session.line(n);
        const QTextBlock block = chat.box->document()->findBlockByNumber(int(line->firstBlock));
        const QRectF rect = chat.box->blockRect(block);
        const qreal scale = image.devicePixelRatio();
        const QColor edge = image.pixelColor(int(1 * scale), int(rect.center().y() * scale));
        QCOMPARE(edge != base, line->namesUser);
    }

    // Off again: the lines have the whole width.
    const int narrower = chat.box->viewport()->width();
    chat.action("actShowTimes")->trigger();
    QVERIFY(chat.box->viewport()->width() > narrower);
    compareText(chat.box, chat.c.chat()->transcript().text());
}

// The marker goes under the last line read when the window loses the focus and stays while
// the user reads on; the title counts the lines that came meanwhile; each leaving moves it.
void tst_TranscriptView::markerAndUnreadCount()
{
    Chat chat;
    const QString title = chat.c.chat()->windowTitle();
    chat.activate(chat.c.chat());
    chat.lines({ "bob: one", "bob: two" });
    const qint64 read = chat.view->session().end() - 1;

    // A marker under that line's block: a row of one colour across the view, not the base's.
    auto markerRowUnder = [&](qint64 number) {
        const wisplet::SessionLog::Line *line = chat.view->session().line(number);
        const QTextBlock block
            = chat.box->document()->findBlockByNumber(int(line->firstBlock + line->blocks - 1));
        const QRectF rect = chat.box->blockRect(block);
        const QImage image = chat.shown();
        // The row under the block's last, in the image's pixels.
        const int y = int((int(rect.top()) + int(rect.height()) - 1) * image.devicePixelRatio());
        const QColor colour = image.pixelColor(2, y);
        if (colour == chat.box->palette().color(QPalette::Base))
            return false;
        for (int x = 2; x < image.width() - 2; x += 7) {
            if (image.pixelColor(x, y) != colour)
                return false;
        }
        return true;
    };

    for (int round = 0; round < 3; ++round) {
        chat.activate(&chat.elsewhere);
        QCOMPARE(chat.c.chat()->windowTitle(), title); // nothing new yet
        QVERIFY(!chat.view->place().marker());
        chat.lines({ "bob: while away " + QByteArray::number(round) });
        QCOMPARE(chat.c.chat()->windowTitle(), "(1) " + title);
        chat.lines({ "cy: and more", "cy: and more again" });
        QCOMPARE(chat.c.chat()->windowTitle(), "(3) " + title);
        const qint64 marked = read + round * 4;
        QCOMPARE(chat.view->place().marker(), marked);
        QVERIFY(markerRowUnder(marked));

        chat.activate(chat.c.chat());
        QCOMPARE(chat.c.chat()->windowTitle(), title);
        QCOMPARE(chat.view->place().marker(), marked); // where they left off, still
        QVERIFY(markerRowUnder(marked));
        chat.lines({ "ann: back" }); // read at once
        QCOMPARE(chat.c.chat()->windowTitle(), title);
    }
    compareText(chat.box, chat.c.chat()->transcript().text());
}

// With Auto Scroll off the view stays and a notice counts the lines below it; End or a click
// on it goes there. With Auto Scroll on, the box follows the end and no notice is shown.
void tst_TranscriptView::readingBack_data()
{
    QTest::addColumn<bool>("autoScroll");
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Auto Scroll on") << true << false;
    QTest::newRow("off, End") << false << true;
    QTest::newRow("off, a click on the notice") << false << false;
}

void tst_TranscriptView::readingBack()
{
    QFETCH(bool, autoScroll);
    QFETCH(bool, byKey);
    Chat chat;
    QList<QByteArray> many;
    for (int i = 0; i < 60; ++i)
        many.append("bob: line " + QByteArray::number(i));
    chat.lines(many);
    auto *notice = chat.c.chat()->findChild<QPushButton *>("BelowNotice");
    QScrollBar *bar = chat.box->verticalScrollBar();
    if (!autoScroll)
        QTest::mouseClick(chat.c.control<QCheckBox>("chkScroll"), Qt::LeftButton);
    for (int round = 0; round < 3; ++round) {
        bar->setValue(bar->maximum() / 3); // the user scrolls back to read
        const int readingAt = bar->value();
        chat.lines({ "cy: a", "cy: b" });
        chat.lines({ "cy: c" });
        if (autoScroll) {
            QCOMPARE(bar->value(), bar->maximum());
            QVERIFY(!notice->isVisible());
            continue;
        }
        QCOMPARE(bar->value(), readingAt);
        QVERIFY(notice->isVisible());
        // The line that came at the end of the round before has not been seen either.
        QCOMPARE(notice->text(), QStringLiteral("%1 new lines below").arg(round == 0 ? 3 : 4));
        QVERIFY(chat.box->viewport()->geometry().contains(notice->geometry()));
        if (byKey) {
            chat.box->setFocus();
            QTest::keyClick(chat.box, Qt::Key_End);
        } else {
            QTest::mouseClick(notice, Qt::LeftButton);
        }
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!notice->isVisible());
        // At the end, a line that comes is below the view again.
        chat.lines({ "cy: d" });
        QCOMPARE(notice->text(), QStringLiteral("1 new line below"));
    }
}

// Find searches the whole session: a line the box no longer holds (it started over past 63,000
// characters) is shown in the find bar, a line it holds is selected in it; next and previous
// go round; case counts when asked.
void tst_TranscriptView::findAcrossTheStartOver()
{
    Chat chat;
    chat.lines({ "bob: the Pineapple is ripe", "cy: " + QByteArray(40, 'p') });
    QList<QByteArray> filler;
    for (int i = 0; i < 14; ++i)
        filler.append("flood: " + QByteArray(5000, char('a' + i)));
    chat.lines(filler);
    chat.lines({ "bob: a pineapple again" });
    QVERIFY(!chat.box->toPlainText().contains(u"ripe")); // started over
    const QString transcript = chat.c.chat()->transcript().text();

    chat.action("actFind")->trigger();
    auto *text = chat.c.chat()->findChild<QLineEdit *>("txtFind");
    auto *result = chat.c.chat()->findChild<QLabel *>("lblFindResult");
    QVERIFY(text->isVisible());
    QVERIFY(text->hasFocus());
    QTest::keyClicks(text, "pineapple");
    QTest::keyClick(text, Qt::Key_Return);
    QVERIFY(result->isVisible());
    QVERIFY(result->text().contains(u"Earlier than the transcript holds"));
    QVERIFY(result->text().contains(u"the <b>Pineapple</b> is ripe"));

    QTest::keyClick(text, Qt::Key_Return); // next: in the box
    QCOMPARE(chat.box->textCursor().selectedText(), QStringLiteral("pineapple"));
    QVERIFY(result->text().contains(u"The line of"));
    QTest::keyClick(text, Qt::Key_Return); // round to the first
    QVERIFY(result->text().contains(u"Went round"));
    QVERIFY(result->text().contains(u"<b>Pineapple</b>"));
    QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier); // previous: round to the last
    QCOMPARE(chat.box->textCursor().selectedText(), QStringLiteral("pineapple"));

    QTest::mouseClick(chat.c.chat()->findChild<QCheckBox *>("chkFindCase"), Qt::LeftButton);
    text->clear();
    QTest::keyClicks(text, "Pineapple");
    QTest::keyClick(text, Qt::Key_Return);
    QVERIFY(result->text().contains(u"<b>Pineapple</b>"));
    QTest::keyClick(text, Qt::Key_Return);
    QVERIFY(result->text().contains(u"<b>Pineapple</b>")); // the only one
    text->clear();
    QTest::keyClicks(text, "mango");
    QTest::keyClick(text, Qt::Key_Return);
    QCOMPARE(result->text(), QStringLiteral("Not found"));

    QTest::keyClick(text, Qt::Key_Escape);
    QVERIFY(!text->isVisible());
    // None of it is in the text.
    QCOMPARE(chat.c.chat()->transcript().text(), transcript);
    compareText(chat.box, transcript);
}

// "Save Transcript…" writes the whole session, across the start over, to the file the user
// picks, and only then.
void tst_TranscriptView::save_data()
{
    QTest::addColumn<QString>("pick"); // under the test's directory; empty: the user cancels
    QTest::addColumn<bool>("written");
    QTest::newRow("saved") << "chat.txt" << true;
    QTest::newRow("cancelled") << "" << false;
    QTest::newRow("a folder that is not there") << "none/chat.txt" << false;
}

void tst_TranscriptView::save()
{
    QFETCH(QString, pick);
    QFETCH(bool, written);
    QTemporaryDir dir;
    Chat chat;
    chat.lines({ "bob: hi", "cy: caf\xe9" });
    QList<QByteArray> filler;
    for (int i = 0; i < 14; ++i)
        filler.append("flood: " + QByteArray(5000, 'x'));
    chat.lines(filler);
    chat.c.clock.advance(61'000);
    chat.lines({ "bob: after the start over" });
    QVERIFY(QDir(dir.path()).isEmpty()); // nothing written unasked
    chat.c.desktop.saveTo = pick.isEmpty() ? QString() : dir.filePath(pick);
    chat.activate(chat.c.chat());
    QTest::keyClick(chat.c.message(), Qt::Key_S, Qt::ControlModifier); // typing a line
    QCOMPARE(chat.c.message()->toPlainText(), QString());
    QCOMPARE(chat.c.desktop.suggestedNames.size(), 1);
    QVERIFY(chat.c.desktop.suggestedNames[0].endsWith(u"Wisplet 2026-03-02 1403.txt"));
    QFile file(chat.c.desktop.saveTo);
    QCOMPARE(file.exists(), written);
    const bool failed = !pick.isEmpty() && !written;
    QCOMPARE(chat.c.desktop.boxes.size(), failed ? 1 : 0);
    if (failed)
        QVERIFY(chat.c.desktop.boxes[0].text.startsWith(u"The transcript could not be saved"));
    if (!written)
        return;
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());
    const QStringList lines = saved.split(u'\n');
    QCOMPARE(lines[0], QStringLiteral("Wisplet transcript, saved 2026-03-02 14:03:34"));
    QVERIFY(lines.contains(QStringLiteral("[2026-03-02 14:02:33] bob: hi")));
    QVERIFY(lines.contains(QString::fromUtf8("[2026-03-02 14:02:33] cy: caf\u00e9")));
    QVERIFY(lines.contains(QStringLiteral("[2026-03-02 14:03:34] bob: after the start over")));
    QCOMPARE(lines.size(), 1 + 2 + 14 + 1 + 1); // the title, the lines, the last line's end
}

void tst_TranscriptView::linkTipShowsTheAddress()
{
    Chat chat;
    chat.c.chat()->show();
    QVERIFY(QTest::qWaitForWindowExposed(chat.c.chat()));
    chat.lines({ "bob: see https://example.org/a, then" });
    const QString shown = chat.box->toPlainText();
    const int at = int(shown.indexOf(u"example.org"));
    QTextCursor cursor(chat.box->document());
    cursor.setPosition(at);
    const QPoint place = chat.box->cursorRect(cursor).center() + QPoint(2, 0);
    QHelpEvent help(QEvent::ToolTip, place, chat.box->viewport()->mapToGlobal(place));
    QApplication::sendEvent(chat.box->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("https://example.org/a"));
    // Elsewhere on a line: its arrival time, as before.
    cursor.setPosition(int(shown.indexOf(u"bob: see")));
    const QPoint off = chat.box->cursorRect(cursor).center() + QPoint(2, 0);
    QHelpEvent time(QEvent::ToolTip, off, chat.box->viewport()->mapToGlobal(off));
    QApplication::sendEvent(chat.box->viewport(), &time);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("14:02:33"));
}

// Lines that come one at a time are drawn where they land, with what scrolled: the screen shows
// the transcript as a whole redraw would, the marker, the highlighted lines, the gutter's times
// and the links included, line after line, whether the window is in the background or not.
void tst_TranscriptView::marksStayRightAsLinesArriveOneByOne()
{
    Chat chat;
    chat.activate(chat.c.chat());
    QList<QByteArray> earlier;
    for (int i = 0; i < 30; ++i)
        earlier << "bob: earlier line " + QByteArray::number(i);
    chat.lines(earlier);
    PaintWatch watch(chat.box->viewport());
    const QList<QByteArray> arriving { "bob: hi",
                                       "cy: ann, lunch?",
                                       "bob: https://example.org/a",
                                       "cy: a long line of words that wraps in the box, for the "
                                       "scroll moves by more than one row of text",
                                       "bob: ok",
                                       "cy: ANN?",
                                       "bob: bye" };
    for (const bool timesShown : { false, true }) {
        if (timesShown)
            chat.action("actShowTimes")->trigger();
        for (const bool away : { false, true }) {
            chat.activate(away ? &chat.elsewhere : chat.c.chat()); // drawn whole
            watch.afterSentinel();
            for (const QByteArray &line : arriving) {
                chat.lines({ line });
                const QRegion painted = watch.afterSentinel();
                // The first line after the user left brings the marker, drawn with the view.
                if (!away || &line != &arriving.first())
                    QVERIFY2(painted.boundingRect().height() < chat.box->viewport()->height(),
                             line.constData());
                QVERIFY2(screenShowsAWholeRedraw(chat.box), line.constData());
            }
        }
    }
    compareText(chat.box, chat.c.chat()->transcript().text());
}

QTEST_MAIN(tst_TranscriptView)
#include "tst_transcriptview.moc"

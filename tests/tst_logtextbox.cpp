// The log text box shows its buffer's text exactly (CR LF as one line break), also when the
// buffer is fed from a thread that writes while the box takes the text in, and however long its
// lines. A line taken in is drawn where it lands, with what scrolled, and the screen then shows
// what a whole redraw would.

#include "logtextbox.h"
#include "paintwatch.h"
#include "textbuffer.h"
#include "textfeed.h"
#include "wrapcheck.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include <atomic>
#include <thread>

using text::TextBuffer;
using widgets::LogTextBox;
using widgets::toDisplayText;

class tst_LogTextBox : public QObject
{
    Q_OBJECT
private slots:
    void displayText_data();
    void displayText();
    void showsTheText_data();
    void showsTheText();
    void fedFromAnotherThread_data();
    void fedFromAnotherThread();
    void wokenOnlyOnceItFoundTheFeedEmpty();
    void longLinesAreShownWhole_data();
    void longLinesAreShownWhole();
    void wrapsBetweenWordsAtEveryWidth_data();
    void wrapsBetweenWordsAtEveryWidth();
    void aLineTakenInIsDrawnWhereItLands_data();
    void aLineTakenInIsDrawnWhereItLands();
    void scrollBarDrawnOnlyWhenItsLookChanges();
    void grooveClickPagesByTheLinesShown();
};

namespace {

QString lines(int count, QStringView tag)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("\r\n%1 line %2 of the log").arg(tag).arg(i);
    return text;
}

} // namespace

// What the box holds for a text, which the box's own checks below compare with: a CR LF is one
// line break, anything else stays.
void tst_LogTextBox::displayText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no breaks") << QStringLiteral("ann: hi") << QStringLiteral("ann: hi");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("CR LF first and last") << QStringLiteral("\r\na\r\n") << QStringLiteral("\na\n");
    QTest::newRow("two in a row") << QStringLiteral("\r\n\r\n") << QStringLiteral("\n\n");
    QTest::newRow("CR of its own") << QStringLiteral("a\rb\r") << QStringLiteral("a\rb\r");
    QTest::newRow("LF of its own") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
    QTest::newRow("CR before CR LF") << QStringLiteral("a\r\r\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("LF CR") << QStringLiteral("a\n\rb") << QStringLiteral("a\n\rb");
}

void tst_LogTextBox::displayText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(toDisplayText(text), shown);
}

void tst_LogTextBox::showsTheText_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("appended");
    QTest::addColumn<bool>("replace");

    QTest::newRow("empty") << QString() << QString() << false;
    QTest::newRow("one short append") << QString() << QStringLiteral("\r\nhello") << false;
    QTest::newRow("many lines in one intake") << QString() << lines(400, u"a") << false;
    QTest::newRow("appended behind earlier text") << lines(50, u"a") << lines(300, u"b") << false;
    QTest::newRow("replaced, then appended") << lines(300, u"a") << lines(30, u"b") << true;
    QTest::newRow("one long line") << QString() << QString(5000, u'x') << false;
    QTest::newRow("CR LF split between intakes")
        << QStringLiteral("a\r") << QStringLiteral("\nb") << false;
}

void tst_LogTextBox::showsTheText()
{
    QFETCH(QString, first);
    QFETCH(QString, appended);
    QFETCH(bool, replace);
    TextBuffer buffer;
    LogTextBox box(buffer);
    box.show();
    buffer.append(first);
    box.sync();
    if (replace)
        buffer.replace(u"new start");
    buffer.append(appended);
    box.sync();
    QCOMPARE(box.toPlainText(), toDisplayText(buffer.text()));
    QVERIFY(box.textCursor().atEnd());
}

// However long a line, the box holds it as it is, one paragraph, and the wrap stays the same
// whatever the text holds.
void tst_LogTextBox::longLinesAreShownWhole_data()
{
    QTest::addColumn<QStringList>("intakes"); // each replaces the text when it begins with '!'
    QTest::newRow("chat") << QStringList { lines(200, u"a") };
    QTest::newRow("a flood's line") << QStringList { QString(60000, u'x') };
    QTest::newRow("a long word over two intakes")
        << QStringList { QString(1501, u'x'), QString(1501, u'x') };
    QTest::newRow("replaced by chat") << QStringList { QString(3000, u'x'), "!" + lines(3, u"a") };
    QTest::newRow("a flood's 60,000 characters in uneven intakes")
        << QStringList { "flood: " + QString(777, u'x'), QString(40000, u'y'),
                         QString(19223, u'z') + lines(2, u"a") };
    QString spaced;
    while (spaced.size() < 60000)
        spaced += QStringLiteral("words words ");
    QTest::newRow("a flood's line of words")
        << QStringList { lines(2, u"a") + "\r\nflood: " + spaced.left(30001),
                         spaced.sliced(30001) + lines(2, u"b") };
    QTest::newRow("every character of the code page") << QStringList { [] {
        QString all;
        for (int i = 1; i < 256; ++i)
            all += QChar(i);
        return all.remove(u'\r').remove(u'\n');
    }() };
}

void tst_LogTextBox::longLinesAreShownWhole()
{
    QFETCH(QStringList, intakes);
    TextBuffer buffer;
    LogTextBox box(buffer);
    box.show();
    for (const QString &intake : intakes) {
        if (intake.startsWith(u'!'))
            buffer.replace(intake.sliced(1));
        else
            buffer.append(intake);
        box.sync();
    }
    QCOMPARE(box.wordWrapMode(), LogTextBox::Wrap);
    QCOMPARE(box.document()->blockCount(), QString(buffer.text()).remove(u'\r').count(u'\n') + 1);
    // The document's own text, with its paragraph ends, and the box's, where the toolkit reads
    // a no-break space as a plain one.
    QCOMPARE(box.document()->toRawText().replace(QChar::ParagraphSeparator, u'\n'),
             toDisplayText(buffer.text()));
    QCOMPARE(box.toPlainText(), toDisplayText(buffer.text()).replace(QChar::Nbsp, u' '));
}

// The box's width changes (a window made narrower, wider, down to less than a word): the lines
// are laid out again between words each time, and a block changed in place (a link's colour)
// too.
void tst_LogTextBox::wrapsBetweenWordsAtEveryWidth_data()
{
    QTest::addColumn<QString>("text");
    QString words;
    for (int i = 0; words.size() < 3000; ++i)
        words += QString(1 + i * 5 % 11, QChar(u'a' + i % 26)) + (i % 9 == 8 ? u'\t' : u' ');
    QTest::newRow("words") << words;
    QTest::newRow("words and a long word")
        << words.left(500) + QString(2000, u'w') + u' ' + words.left(500);
    QTest::newRow("blanks in a row") << QStringLiteral("a    b\t\t\tc ") + words.left(800);
}

void tst_LogTextBox::wrapsBetweenWordsAtEveryWidth()
{
    QFETCH(QString, text);
    TextBuffer buffer;
    LogTextBox box(buffer);
    box.resize(300, 200);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    buffer.append(text + QStringLiteral("\r\n") + text);
    box.sync();
    for (const int width : { 300, 120, 40, 20, 700, 301 }) {
        box.resize(width, 200);
        QCoreApplication::processEvents();
        compareWrap(&box);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("at %1 px").arg(width)));
    }
    // A block's look changed in place: laid out by the toolkit at once, and again here.
    QTextCursor cursor(box.document()->firstBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    compareWrap(&box);
    QCOMPARE(box.toPlainText(), toDisplayText(buffer.text()));
}

void tst_LogTextBox::fedFromAnotherThread_data()
{
    QTest::addColumn<int>("replaceEvery"); // 0: the writer only appends
    QTest::addColumn<int>("takeEvery"); // the reader's pace against the writer's, in entries

    QTest::newRow("appends") << 0 << 1;
    QTest::newRow("appends, the reader slower") << 0 << 50;
    // A log that fills up and starts over, as the server's does.
    QTest::newRow("replacements among appends") << 7 << 1;
    QTest::newRow("replacements, the reader slower") << 7 << 50;
    QTest::newRow("every entry a replacement") << 1 << 3;
}

void tst_LogTextBox::fedFromAnotherThread()
{
    QFETCH(int, replaceEvery);
    QFETCH(int, takeEvery);
    constexpr int Entries = 3000;
    TextBuffer source; // the writer's
    text::TextFeed feed;
    TextBuffer shown;
    LogTextBox box(shown);
    box.setFeed(&feed);
    box.show();
    std::atomic<int> written = 0;
    std::thread writer([&] {
        for (int i = 1; i <= Entries; ++i) {
            const QString entry = QStringLiteral("\r\nentry %1").arg(i);
            if (replaceEvery > 0 && i % replaceEvery == 0)
                source.replace(entry);
            else
                source.append(entry);
            feed.publish(source);
            written = i;
        }
    });
    // The box takes the text in while the writer goes on, at the pace the row gives.
    int taken = 0;
    while (taken < Entries) {
        const int now = written;
        if (now - taken >= takeEvery || now == Entries) {
            box.sync();
            taken = now;
        } else {
            std::this_thread::yield();
        }
    }
    writer.join();
    box.sync();
    QCOMPARE(shown.text(), source.text());
    QCOMPARE(box.toPlainText(), toDisplayText(source.text()));
    QVERIFY(!feed.takeInto(shown)); // nothing is left waiting
}

// The writer wakes the box only when the box has found nothing at its last look; in between,
// the box comes back for more on its own, so no change is left unshown.
void tst_LogTextBox::wokenOnlyOnceItFoundTheFeedEmpty()
{
    TextBuffer source;
    text::TextFeed feed;
    TextBuffer shown;
    LogTextBox box(shown);
    box.setFeed(&feed);
    box.setSyncIntervals(10, 10);
    box.show();

    source.append(u"a");
    QVERIFY(feed.publish(source)); // the box has taken nothing yet
    source.append(u"b");
    QVERIFY(!feed.publish(source)); // told already
    box.sync();
    QCOMPARE(box.toPlainText(), QStringLiteral("ab"));

    source.append(u"c");
    QVERIFY(!feed.publish(source)); // the box took something, so it looks again by itself
    QTRY_COMPARE(box.toPlainText(), QStringLiteral("abc"));
    box.sync(); // finds nothing: now it waits to be woken
    source.replace(u"d");
    QVERIFY(feed.publish(source));
    box.scheduleSync();
    QTRY_COMPARE(box.toPlainText(), QStringLiteral("d"));
}

// One line taken in at a time, as at a quiet chat's pace: the box draws the line where it lands
// and what a scroll brought into view, not the whole view, and the screen then shows what a whole
// redraw shows, line after line, whether the box follows the end or the view was read back.
void tst_LogTextBox::aLineTakenInIsDrawnWhereItLands_data()
{
    QTest::addColumn<int>("before"); // lines already there
    QTest::addColumn<bool>("follow");
    QTest::newRow("a full box that follows the end") << 200 << true;
    QTest::newRow("a box not yet full") << 0 << true;
    QTest::newRow("a full box read back") << 200 << false;
}

void tst_LogTextBox::aLineTakenInIsDrawnWhereItLands()
{
    QFETCH(int, before);
    QFETCH(bool, follow);
    TextBuffer buffer;
    LogTextBox box(buffer);
    box.resize(300, 200);
    box.setFollowEnd(follow);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    buffer.append(lines(before, u"a"));
    box.sync();
    if (!follow)
        box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum() / 2);
    PaintWatch watch(box.viewport());
    watch.afterSentinel();
    const QRect view = box.viewport()->rect();
    for (int i = 0; i < 8; ++i) {
        buffer.append(QStringLiteral("\r\nline %1 of the quiet chat").arg(i));
        box.sync();
        const QRegion painted = watch.afterSentinel();
        const QTextBlock last = box.document()->lastBlock();
        const QRect landed = box.blockRect(last).toAlignedRect().intersected(view);
        if (follow) {
            QVERIFY2(!landed.isEmpty(), "the box shows its end");
            QVERIFY(painted.contains(landed));
            // Nothing above the line the new one follows, which the text put in began in.
            const int changedTop = int(box.blockRect(last.previous()).top()) - 1;
            QVERIFY2(painted.boundingRect().top() >= changedTop,
                     qPrintable(QStringLiteral("line %1 redrew from %2, not %3 down")
                                    .arg(i)
                                    .arg(painted.boundingRect().top())
                                    .arg(changedTop)));
        } else {
            QVERIFY(landed.isEmpty());
            QVERIFY(painted.isEmpty());
        }
        QVERIFY2(screenShowsAWholeRedraw(&box), qPrintable(QStringLiteral("after line %1").arg(i)));
    }
    QCOMPARE(box.toPlainText(), toDisplayText(buffer.text()));
}

// The bar's handle stays put in pixels while a long log grows by a line: the bar is not drawn
// again. Where a line moves the handle (a short log), it is, and shows the new place.
void tst_LogTextBox::scrollBarDrawnOnlyWhenItsLookChanges()
{
    TextBuffer buffer;
    LogTextBox box(buffer);
    box.resize(300, 200);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QScrollBar *bar = box.verticalScrollBar();
    PaintWatch watch(bar);
    buffer.append(lines(5, u"a"));
    box.sync();
    watch.afterSentinel();
    int drawn = 0;
    for (int i = 0; i < 40; ++i) {
        buffer.append(QStringLiteral("\r\nshort log line %1").arg(i));
        box.sync();
        if (!watch.afterSentinel().isEmpty())
            ++drawn;
        QVERIFY(screenShowsAWholeRedraw(&box));
    }
    QVERIFY2(drawn > 5, "the handle of a short log shrinks as it grows");
    buffer.append(lines(3000, u"b"));
    box.sync();
    watch.afterSentinel();
    for (int i = 0; i < 20; ++i) {
        buffer.append(QStringLiteral("\r\nlong log line %1").arg(i));
        box.sync();
        QCOMPARE(watch.afterSentinel(), QRegion());
        QCOMPARE(bar->value(), bar->maximum());
    }
    QVERIFY(screenShowsAWholeRedraw(&box));
}

// A click in the groove under the handle pages down: the first line not wholly shown becomes
// the first shown, as the toolkit's own bar pages a plain text box.
void tst_LogTextBox::grooveClickPagesByTheLinesShown()
{
    TextBuffer buffer;
    LogTextBox box(buffer);
    box.resize(300, 200);
    box.setFollowEnd(false);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    buffer.append(QStringLiteral("first") + lines(200, u"a"));
    box.sync();
    QScrollBar *bar = box.verticalScrollBar();
    bar->setValue(0);
    for (int page = 0; page < 3; ++page) {
        QTextBlock cut = box.firstShownBlock();
        while (cut.isValid() && box.blockRect(cut).bottom() <= box.viewport()->height())
            cut = cut.next();
        QVERIFY(cut.isValid());
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(box.firstShownBlock().blockNumber(), cut.blockNumber());
    }
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(box.firstShownBlock().blockNumber(), 0);
}

QTEST_MAIN(tst_LogTextBox)
#include "tst_logtextbox.moc"

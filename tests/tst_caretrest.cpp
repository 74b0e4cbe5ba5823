#include "caretrest.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

// The caret of the programs' text fields rests a while after the last key or click, and blinks
// again at the next: real fields, offscreen, in an active window. A field blinks while a timer
// of its own runs.
class tst_CaretRest : public QObject
{
    Q_OBJECT
private slots:
    void restsAndBlinksAgain();
};

namespace {

bool blinks(const QWidget &field)
{
    const QAbstractEventDispatcher *const dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher->registeredTimers(const_cast<QWidget *>(&field)).isEmpty())
        return true;
    const QList<QObject *> parts = field.findChildren<QObject *>();
    return std::any_of(parts.begin(), parts.end(), [&](QObject *part) {
        return !dispatcher->registeredTimers(part).isEmpty();
    });
}

} // namespace

void tst_CaretRest::restsAndBlinksAgain()
{
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    QVERIFY(flashTime > 0);
    QWidget window;
    auto *const layout = new QVBoxLayout(&window);
    auto *const line = new QLineEdit;
    auto *const box = new QTextEdit; // a box the user can type into or select in
    layout->addWidget(line);
    layout->addWidget(box);
    widgets::CaretRest caret;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    line->setFocus();
    QTRY_VERIFY(line->hasFocus());
    QVERIFY(blinks(*line));
    QVERIFY(caret.isCountingDown());

    // A silence, a key, a second silence, a click into the other field, a third silence.
    for (int round = 0; round < 3; ++round) {
        caret.rest();
        QVERIFY(caret.isResting());
        QVERIFY(!caret.isCountingDown()); // nothing runs while it rests
        QVERIFY(!blinks(*line));
        QVERIFY(!blinks(*box));
        QTest::keyClick(line, Qt::Key_A);
        QVERIFY(!caret.isResting());
        QVERIFY(caret.isCountingDown());
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), flashTime);
        QVERIFY(blinks(*line));
    }
    QCOMPARE(line->text(), QStringLiteral("aaa")); // the keys went where they were typed
    caret.rest();
    QTest::mouseClick(box->viewport(), Qt::LeftButton);
    QTRY_VERIFY(box->hasFocus());
    QVERIFY(blinks(*box));
    QVERIFY(!blinks(*line));
    caret.rest();
    QVERIFY(!blinks(*box));
    // The focus back by the keyboard wakes it too.
    QTest::keyClick(&window, Qt::Key_Backtab);
    QTRY_VERIFY(line->hasFocus());
    QVERIFY(blinks(*line));
}

QTEST_MAIN(tst_CaretRest)
#include "tst_caretrest.moc"

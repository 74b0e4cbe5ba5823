// The log text box shows its buffer's text exactly (CR LF as one line break), however the text
// changes while the box takes it in piece by piece.

#include "logtextbox.h"
#include "textbuffer.h"

#include <QtTest>

using text::TextBuffer;
using widgets::LogTextBox;
using widgets::toDisplayText;

class tst_LogTextBox : public QObject
{
    Q_OBJECT
private slots:
    void showsTheText_data();
    void showsTheText();
    void changesDuringTheIntake_data();
    void changesDuringTheIntake();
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

void tst_LogTextBox::showsTheText_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("appended");
    QTest::addColumn<bool>("replace");

    QTest::newRow("empty") << QString() << QString() << false;
    QTest::newRow("one short append") << QString() << QStringLiteral("\r\nhello") << false;
    QTest::newRow("many pieces in one intake") << QString() << lines(400, u"a") << false;
    QTest::newRow("appended behind earlier text") << lines(50, u"a") << lines(300, u"b") << false;
    QTest::newRow("replaced, then appended") << lines(300, u"a") << lines(30, u"b") << true;
    // One long line has no line break to end a piece at: it goes in whole.
    QTest::newRow("a line longer than a piece") << QString() << QString(5000, u'x') << false;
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

void tst_LogTextBox::changesDuringTheIntake_data()
{
    QTest::addColumn<bool>("intakeReplaces");
    QTest::addColumn<int>("replaceAtCall"); // 0: the urgent work only appends

    QTest::newRow("appended between pieces") << false << 0;
    // The rest of the range taken before is stale then: the next intake starts over.
    QTest::newRow("replaced between pieces") << false << 2;
    QTest::newRow("replaced right after the box was cleared") << true << 1;
}

void tst_LogTextBox::changesDuringTheIntake()
{
    QFETCH(bool, intakeReplaces);
    QFETCH(int, replaceAtCall);
    TextBuffer buffer;
    LogTextBox box(buffer);
    box.show();
    buffer.append(lines(20, u"before"));
    box.sync();
    int calls = 0;
    box.setUrgentWork([&] {
        ++calls;
        if (calls == replaceAtCall)
            buffer.replace(lines(3, u"after the replacement"));
        else if (calls <= 6)
            buffer.append(lines(40, QStringLiteral("urgent %1").arg(calls)));
    });
    if (intakeReplaces)
        buffer.replace(lines(400, u"first"));
    else
        buffer.append(lines(400, u"first"));
    box.sync();
    QVERIFY(calls >= 2);
    // What the urgent work put in is taken in by the next intake.
    box.setUrgentWork({});
    box.sync();
    QCOMPARE(box.toPlainText(), toDisplayText(buffer.text()));
}

QTEST_MAIN(tst_LogTextBox)
#include "tst_logtextbox.moc"

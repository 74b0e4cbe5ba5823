// The server's log box and the client's transcript hold exactly the text of the log and of the
// transcript, however long its lines: what a copy and a screen reader read (the box's text and
// its accessible text) is that text, CR LF as one line break, nothing added, nothing left out,
// at and around the lengths that matter: a line of about a thousand and two thousand
// characters, and a text at the 63,000 characters past which it starts over. Both boxes wrap
// between words: only a word longer than a line is broken, where the line ends.

#include "clientfixture.h"
#include "logtextbox.h"
#include "serverfixture.h"
#include "transcript.h"
#include "wrapcheck.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

class tst_BoxText : public QObject
{
    Q_OBJECT
private slots:
    void serverLogBox_data();
    void serverLogBox();
    void chatTranscript_data();
    void chatTranscript();
    void wordsWhole_data();
    void wordsWhole();
};

namespace {

// Text as a user might flood it: words, and in long runs one long word.
QByteArray lineOf(qsizetype length, bool words)
{
    QByteArray line;
    line.reserve(length);
    for (qsizetype i = 0; i < length; ++i)
        line.append(words && i % 7 == 6 ? ' ' : char('a' + i % 26));
    return line;
}

// Columns: the line's length, or the length the text is to reach with it; whether it is made
// of words.
void addLengthRows()
{
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<bool>("toTextLength");
    QTest::addColumn<bool>("words");
    for (const qsizetype around : { 1000, 2000 }) {
        for (const qsizetype length : { around - 1, around, around + 1 }) {
            QTest::addRow("a word of %lld", qlonglong(length)) << length << false << false;
            QTest::addRow("words, %lld", qlonglong(length)) << length << false << true;
        }
    }
    QTest::newRow("a word of 60,000") << qsizetype(60000) << false << false;
    for (const qsizetype total :
         { text::TextBoxLimit - 1, text::TextBoxLimit, text::TextBoxLimit + 1 })
        QTest::addRow("text of %lld", qlonglong(total)) << total << true << false;
}

// The box's text, as the user reads it and as a screen reader does.
void compareBox(QPlainTextEdit *box, const QString &text)
{
    const QString shown = widgets::toDisplayText(text);
    QCOMPARE(box->toPlainText().size(), shown.size());
    QCOMPARE(box->toPlainText(), shown);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Value), shown);
    QAccessibleTextInterface *reader = accessible->textInterface();
    QVERIFY(reader);
    QCOMPARE(reader->characterCount(), int(shown.size()));
    QCOMPARE(reader->text(0, reader->characterCount()), shown);
    QVERIFY(box->textCursor().atEnd());
}

// Words of lengths that vary, from the characters given, up to about that length.
QByteArray wordsOf(qsizetype length, QByteArrayView letters)
{
    QByteArray text;
    for (qsizetype i = 0; text.size() < length; ++i) {
        const qsizetype word = 1 + (i * 7) % 13;
        for (qsizetype j = 0; j < word; ++j)
            text.append(letters[(i + j) % letters.size()]);
        text.append(' ');
    }
    text.chop(1);
    return text;
}

} // namespace

// Lines a user sends, in both boxes: the text exact and the words whole.
void tst_BoxText::wordsWhole_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QByteArray>("line");
    const QByteArray letters = "abcdefghijklmnopqrstuvwxyz";
    QByteArray codePage;
    for (int c = 0x80; c <= 0xff; ++c) {
        if (c != 0xa0) // a no-break space joins words
            codePage.append(char(c));
    }
    const QList<std::pair<const char *, QByteArray>> lines {
        { "ordinary words", "ann: " + wordsOf(400, letters) },
        { "a word longer than a line",
          "bob: see " + QByteArray(500, 'w') + " and " + wordsOf(200, letters) },
        { "60,000 characters of words", "cy: " + wordsOf(60000, letters) },
        { "a word of 60,000", "flood: " + QByteArray(60000, 'x') },
        { "CR LF inside", "di: " + wordsOf(300, letters) + "\r\n" + wordsOf(300, "xyz") },
        { "code-page characters", "eve: " + wordsOf(600, codePage) },
        { "a link among words",
          "fay: " + wordsOf(200, letters) + " https://example.org/" + QByteArray(300, 'p') + ' '
              + wordsOf(200, letters) },
        { "tabs among words", "gus: " + wordsOf(300, letters).replace("a ", "a\t\t") },
    };
    for (const bool server : { true, false }) {
        for (const auto &[name, line] : lines)
            QTest::addRow("%s, %s", server ? "log box" : "transcript", name) << server << line;
    }
}

void tst_BoxText::wordsWhole()
{
    QFETCH(bool, server);
    QFETCH(QByteArray, line);
    if (server) {
        ServerFixture s;
        const QString before = s.log().text();
        UdpPeer user;
        user.send(line, s.port);
        QTRY_VERIFY(s.log().text() != before);
        s.window.syncLog();
        auto *box = s.window.findChild<widgets::LogTextBox *>("txtData");
        compareBox(box, s.log().text());
        compareWrap(box);
        return;
    }
    ClientFixture c;
    QVERIFY(c.join("ann"));
    c.serverSends(line);
    QVERIFY(c.waitForTranscriptChange());
    c.chat()->syncTranscript();
    auto *box = c.control<widgets::LogTextBox>("Chat");
    compareBox(box, c.chat()->transcript().text());
    compareWrap(box);
    // Read back from the top, as a user scrolls: the lines come into view whole.
    box->verticalScrollBar()->setValue(0);
    compareWrap(box);
}

void tst_BoxText::serverLogBox_data()
{
    addLengthRows();
}

void tst_BoxText::serverLogBox()
{
    QFETCH(qsizetype, length);
    QFETCH(bool, toTextLength);
    QFETCH(bool, words);
    ServerFixture server;
    const QString before = server.log().text();
    // A chat line is logged after a line break.
    const QByteArray line = lineOf(toTextLength ? length - before.size() - 2 : length, words);
    UdpPeer user;
    user.send(line, server.port);
    QTRY_VERIFY(server.log().text() != before);
    const QString log = server.log().text();
    if (toTextLength)
        QCOMPARE(log.size() == length, length <= text::TextBoxLimit);
    else
        QVERIFY(log.endsWith(QString::fromLatin1(line)));
    server.window.syncLog();
    compareBox(server.window.findChild<widgets::LogTextBox *>("txtData"), log);
}

void tst_BoxText::chatTranscript_data()
{
    addLengthRows();
}

void tst_BoxText::chatTranscript()
{
    QFETCH(qsizetype, length);
    QFETCH(bool, toTextLength);
    QFETCH(bool, words);
    ClientFixture c;
    QVERIFY(c.join("ann"));
    const QString before = c.chat()->transcript().text();
    // Every text shown is followed by CR LF.
    const QByteArray line = lineOf(toTextLength ? length - before.size() - 2 : length, words);
    c.serverSends(line);
    QVERIFY(c.waitForTranscriptChange());
    const QString transcript = c.chat()->transcript().text();
    QVERIFY(transcript.endsWith(QString::fromLatin1(line) + "\r\n"));
    c.chat()->syncTranscript();
    compareBox(c.control<widgets::LogTextBox>("Chat"), transcript);
}

QTEST_MAIN(tst_BoxText)
#include "tst_boxtext.moc"

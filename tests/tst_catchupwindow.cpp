#include "chatwindow.h"
#include "earlierframe.h"
#include "linkhighlighter.h"
#include "logtextbox.h"
#include "recordingdesktop.h"
#include "roomrules.h"
#include "scriptedrandom.h"
#include "serverfixture.h"
#include "setupdialog.h"
#include "udppeer.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// One Wisplet with its own desktop answerer, joining the test's server.
struct Client
{
    RecordingDesktop desktop;
    ScriptedRandom random;
    wisplet::frmConfig setup;

    explicit Client(quint16 serverPort)
        : setup(desktop, random, serverPort)
    { }
    void join(const QString &nick)
    {
        setup.findChild<QLineEdit *>("txtUser")->setText(nick);
        setup.findChild<QLineEdit *>("txtHost")->setText(QStringLiteral("127.0.0.1"));
        setup.findChild<QLineEdit *>("txtLocal")->setText(QStringLiteral("0"));
        setup.show();
        QTest::mouseClick(setup.findChild<QPushButton *>("Command1"), Qt::LeftButton);
    }
    wisplet::frmMain &chat() { return setup.chatWindow(); }
    QString text() { return chat().transcript().text(); }
    void say(const QString &line)
    {
        auto *message = chat().findChild<QPlainTextEdit *>("Message");
        message->setFocus();
        QTest::keyClicks(message, line);
        QTest::keyClick(message, Qt::Key_Return);
    }
    // The colour the transcript draws the start of the first line that begins so in.
    QColor colourOf(const QString &start)
    {
        auto *box = chat().findChild<widgets::LogTextBox *>("Chat");
        for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
            if (!block.text().startsWith(start))
                continue;
            for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
                if (range.start == 0)
                    return range.format.foreground().color();
            }
            return QColor(); // the box's own colour
        }
        return QColor(Qt::magenta);
    }
};

struct OtherWindow
{
    QWidget window;
    OtherWindow()
    {
        window.show();
        window.activateWindow();
    }
};

} // namespace

// Real Wisplets on the real server: a late joiner with the rule on and off.
class tst_CatchUpWindow : public QObject
{
    Q_OBJECT
private slots:
    void lateJoiner_data();
    void lateJoiner();
};

void tst_CatchUpWindow::lateJoiner_data()
{
    QTest::addColumn<int>("catchUp");
    QTest::newRow("off") << 0;
    QTest::newRow("two lines") << 2;
    QTest::newRow("fifty") << protocol::MostEarlierLines;
}

void tst_CatchUpWindow::lateJoiner()
{
    QFETCH(int, catchUp);
    ServerFixture listening;
    relayhall::RoomRules rules;
    rules.catchUp = catchUp;
    listening.window.engine().setRules(rules);
    Client a(listening.port), b(listening.port);
    a.join(QStringLiteral("ann"));
    QTRY_VERIFY(a.text().contains(QStringLiteral("Connected ann as User#1")));
    // Three lines, the last two naming carl, who has not come yet.
    for (const char *line : { "morning", "carl will like this", "carl, see https://example.org/" }) {
        a.say(QString::fromLatin1(line));
        QTRY_VERIFY(a.text().contains(QStringLiteral("ann: %1").arg(QLatin1StringView(line))));
    }

    // carl comes while another window has the focus: anything new would ask for attention.
    Client c(listening.port);
    c.join(QStringLiteral("carl"));
    QTRY_VERIFY(c.text().contains(QStringLiteral("Connected carl as User#2")));
    OtherWindow other;
    QTRY_VERIFY(!c.chat().isActiveWindow());
    const int attentionBefore = c.desktop.attentionRequests;
    b.join(QStringLiteral("bob"));
    QTRY_VERIFY(c.text().contains(QStringLiteral("Connected bob as User#3")));
    QCOMPARE(c.desktop.attentionRequests - attentionBefore, 1); // bob's welcome, a new line

    // The box takes the transcript in at its own pace.
    QTRY_VERIFY(c.colourOf(QStringLiteral("Connected bob")) != QColor(Qt::magenta));
    const QString text = c.text();
    const qsizetype welcome = text.indexOf(QStringLiteral("Connected carl as User#2"));
    if (catchUp == 0) {
        QVERIFY(!text.contains(QStringLiteral("morning")));
        QVERIFY(!text.contains(QStringLiteral("earlier line")));
        QCOMPARE(c.colourOf(QStringLiteral("Connected bob")), QColor());
        return;
    }
    const qsizetype from = text.indexOf(QStringLiteral("--- "));
    QVERIFY(from > welcome);
    const QString frame = text.mid(from, text.indexOf(QStringLiteral("Connected bob")) - from);
    const QStringList lines = frame.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QStringList said { "ann: morning\r\n", "ann: carl will like this\r\n",
                       "ann: carl, see https://example.org/\r\n" };
    said = said.mid(3 - std::min(catchUp, 3));
    // The lines as they were said, each with its own line break, between the frame's lines.
    QCOMPARE(lines.size(), said.size() + 2);
    QVERIFY2(lines.first().startsWith(QStringLiteral("--- %1 earlier lines, said from ")
                                          .arg(said.size())),
             qPrintable(lines.first()));
    QVERIFY(lines.last().startsWith(QStringLiteral("--- End of the %1 earlier lines (check ")
                                        .arg(said.size())));
    for (const QString &line : said)
        QVERIFY(frame.contains(line));
    // Greyed, the frame's lines too; what came after is not.
    const QColor grey = c.chat().findChild<wisplet::LinkHighlighter *>()->earlierColour();
    QVERIFY(grey.isValid());
    QCOMPARE(c.colourOf(QStringLiteral("--- ")), grey);
    QCOMPARE(c.colourOf(QStringLiteral("ann: carl will")), grey);
    QCOMPARE(c.colourOf(QStringLiteral("--- End")), grey);
    QCOMPARE(c.colourOf(QStringLiteral("Connected carl")), QColor());
    QCOMPARE(c.colourOf(QStringLiteral("Connected bob")), QColor());
    // The transcript's text is the text: what an old client shows, line for line.
    QCOMPARE(text.count(QStringLiteral("ann: carl will like this")), 1);
}

QTEST_MAIN(tst_CatchUpWindow)
#include "tst_catchupwindow.moc"

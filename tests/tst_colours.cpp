/*
 * Checks that text and control marks keep enough contrast under light and dark palettes. The first
 * two table tests call the contrast and colour-choosing functions directly with plain colours. The
 * later ones set the application palette, build the real server and client windows through their
 * fixtures, and read back either the controls' palettes or rendered pixels. The palette is shared
 * by the whole application, so it has to be set before a fixture builds its windows and is put
 * back after each test.
 */
#include "clientfixture.h"
#include "logtextbox.h"
#include "readablecolours.h"
#include "serverfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

namespace {

// A dark colour scheme as desktops give it: light text on dark grounds, a bright highlight.
QPalette darkScheme()
{
    QPalette p;
    // Setting a role without naming a group sets it for active, inactive and disabled widgets
    // alike, so a window that lacks focus shows the same scheme.
    p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x1d, 0x54, 0x9f));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Reads the palette's roles rather than painted pixels, so it needs no visible window, but it
// covers only text drawn with Text on Base.
double textContrast(const QWidget *control)
{
    const QPalette p = control->palette();
    return widgets::contrastRatio(p.color(QPalette::Text), p.color(QPalette::Base));
}

} // namespace

// Text stays readable whatever colour scheme the system gives the windows.
class tst_Colours : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this after every test function and every data row, failed ones included.
    // Without it a dark palette would carry over into the light rows that follow.
    void cleanup() { QApplication::setPalette(m_systemPalette); }

    void contrast_data();
    void contrast();
    void readableColour_data();
    void readableColour();
    void serverWindowFollowsTheScheme();
    void clientWindowUnderADarkScheme();
    void checkBoxesStandOut_data();
    void checkBoxesStandOut();

private:
    // Filled when the test object is built, before a test has changed the palette, so it holds the
    // scheme the program started with.
    const QPalette m_systemPalette = QApplication::palette();
};

void tst_Colours::contrast_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    // The two ends of the scale: white on black gives (1 + 0.05) / (0 + 0.05) = 21, and a colour
    // on itself gives 1.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("the same") << QColor(0x80, 0x10, 0x10) << QColor(0x80, 0x10, 0x10) << 1.0;
    // Here the lighter colour comes first, in the black on white row the darker one, so the ratio
    // must not depend on the order of its arguments.
    QTest::newRow("either way round") << QColor(Qt::white) << QColor(0x77, 0x77, 0x77) << 4.48;
}

void tst_Colours::contrast()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    // Rounding to two decimals lets the table state 4.48 instead of the full fraction, which
    // QCOMPARE would otherwise hold against it.
    QCOMPARE(std::round(widgets::contrastRatio(a, b) * 100) / 100, ratio);
}

void tst_Colours::readableColour_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("unchanged");
    // Navy and red are the colours the server window test expects for the log and the user list
    // under the system scheme.
    const QColor navy(0, 0, 128), red(192, 0, 0), lightGrey(0xef, 0xef, 0xef);
    const QColor darkGrey(0x35, 0x35, 0x35);
    QTest::newRow("light scheme: log text as given") << navy << lightGrey << true;
    QTest::newRow("light scheme: user list as given") << red << lightGrey << true;
    QTest::newRow("dark scheme: log text lightened") << navy << darkGrey << false;
    QTest::newRow("dark scheme: user list lightened") << red << darkGrey << false;
    QTest::newRow("dark highlight on a dark ground")
        << QColor(0x1d, 0x54, 0x9f) << QColor(0x1e, 0x1e, 0x1e) << false;
    QTest::newRow("pale text on white darkened")
        << QColor(0xff, 0xcc, 0xcc) << QColor(Qt::white) << false;
    // White reaches only 4.48 on this grey and black about 21 / 4.48 = 4.69, so there is little
    // room in either direction.
    QTest::newRow("mid grey ground")
        << QColor(0x80, 0x80, 0xff) << QColor(0x77, 0x77, 0x77) << false;
}

void tst_Colours::readableColour()
{
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    QFETCH(bool, unchanged);
    const QColor chosen = widgets::readableOn(text, background);
    QVERIFY2(widgets::contrastRatio(chosen, background) >= widgets::ReadableContrast,
             qPrintable(chosen.name()));
    // A colour that is readable already must come back exactly as given, and one that is not must
    // differ from it.
    QCOMPARE(chosen == text, unchanged);
    // A grey has no hue to compare, so the check needs saturation on both sides. The two degrees
    // allow for rounding to whole colour channels.
    if (text.toHsl().hslSaturation() > 0 && chosen.toHsl().hslSaturation() > 0)
        QVERIFY(qAbs(chosen.toHsl().hslHue() - text.toHsl().hslHue()) <= 2); // the same hue
}

void tst_Colours::serverWindowFollowsTheScheme()
{
    QApplication::setPalette(darkScheme());
    ServerFixture s;
    auto *log = s.window.findChild<widgets::LogTextBox *>("txtData");
    auto *users = s.window.findChild<QListWidget *>("lstUsers");
    // The log's ground is the scheme's Window colour, 0x35, and not its Base, 0x1e.
    QCOMPARE(log->palette().color(QPalette::Base), QColor(0x35, 0x35, 0x35));
    QVERIFY(textContrast(log) >= widgets::ReadableContrast);
    QVERIFY(textContrast(users) >= widgets::ReadableContrast);

    // The scheme changes back while the server runs: the colours it was given return.
    QApplication::setPalette(m_systemPalette);
    // The change may reach the controls through the event loop, so this waits for it. The plain
    // comparisons after it rely on that wait.
    QTRY_COMPARE(log->palette().color(QPalette::Text), QColor(0, 0, 128));
    QCOMPARE(users->palette().color(QPalette::Text), QColor(192, 0, 0));
    QCOMPARE(log->palette().color(QPalette::Base), m_systemPalette.color(QPalette::Window));
}

void tst_Colours::clientWindowUnderADarkScheme()
{
    QApplication::setPalette(darkScheme());
    ClientFixture c;
    QVERIFY(c.join("ann"));
    for (const char *name : { "Chat", "lstUsers", "Message" })
        QVERIFY2(textContrast(c.control<QWidget>(name)) >= widgets::ReadableContrast, name);

    // Colours drawn by a colour order stay as drawn, readable or not, through a scheme change.
    c.random.script({ 0.1, 0.1, 0.1, 0.12, 0.1, 0.1 });
    c.serverSends("Color_ann");
    // The six scripted values lie close together, so text and ground come out nearly alike and a
    // correction for readability would show. The single 0.12 appears as the red of the ground:
    // 0.12 * 255 = 30.6, which rounds to 31.
    QTRY_COMPARE(c.control<QWidget>("Chat")->palette().color(QPalette::Base), QColor(31, 26, 26));
    // A copy taken before the scheme changes, since the control's own palette is what the change
    // could alter.
    const QPalette drawn = c.control<QWidget>("Chat")->palette();
    QApplication::setPalette(m_systemPalette);
    // Once the window itself has the new scheme, its controls have been given theirs.
    QTRY_COMPARE(c.chat()->palette().color(QPalette::Window),
                 m_systemPalette.color(QPalette::Window));
    QCOMPARE(c.control<QWidget>("Chat")->palette().color(QPalette::Text),
             drawn.color(QPalette::Text));
    QCOMPARE(c.control<QWidget>("Chat")->palette().color(QPalette::Base),
             drawn.color(QPalette::Base));
}

void tst_Colours::checkBoxesStandOut_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    // Two schemes times three boxes give six rows. The dark ones run first, and the light ones use
    // whatever palette the system gave.
    for (const bool dark : { true, false }) {
        const char *scheme = dark ? "dark" : "light";
        QTest::addRow("%s: Guard Users", scheme) << dark << "server"
                                                 << "chkGuard";
        QTest::addRow("%s: Idle Limit", scheme) << dark << "server"
                                                << "chkIdle";
        QTest::addRow("%s: Auto Scroll", scheme) << dark << "chat"
                                                 << "chkScroll";
    }
}

// The box of a check box, as drawn, against the window around it: its outline reaches the
// contrast a control's marks need.
void tst_Colours::checkBoxesStandOut()
{
    QFETCH(bool, dark);
    QFETCH(QString, window);
    QFETCH(QString, name);
    if (dark)
        QApplication::setPalette(darkScheme());
    ServerFixture server;
    ClientFixture client;
    QVERIFY(client.join("ann"));
    // The cast gives both arms of the conditional a common type. The chat window is asked for only
    // after the join has succeeded.
    QWidget *shown = window == "server" ? static_cast<QWidget *>(&server.window) : client.chat();
    auto *box = shown->findChild<QCheckBox *>(name);
    QVERIFY(box);
    const QImage image = shown->grab().toImage();
    QStyleOptionButton option;
    // The style works out the indicator's place from the box's size, state and direction, which
    // this copies into the option.
    option.initFrom(box);
    // The style answers in the box's own coordinates, while the image uses the window's. With the
    // box at (10, 40), an indicator at (0, 2) moves to (10, 42).
    const QRect indicator = box->style()
                                ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                                .translated(box->mapTo(shown, QPoint()));
    // Two pixels left of the indicator at mid height lies outside the outline, so it samples the
    // window's ground.
    const QColor around = image.pixelColor(indicator.left() - 2, indicator.center().y());
    // Starts at 1, the lowest ratio there is, and keeps the best of the four side midpoints, so
    // one clear side is enough. QRect's right and bottom are the last pixels inside the rectangle.
    double best = 1;
    for (const QPoint &edge : { QPoint(indicator.left(), indicator.center().y()),
                                QPoint(indicator.center().x(), indicator.top()),
                                QPoint(indicator.right(), indicator.center().y()),
                                QPoint(indicator.center().x(), indicator.bottom()) }) {
        best = std::max(best, widgets::contrastRatio(image.pixelColor(edge), around));
    }
    QVERIFY2(best >= widgets::MarkContrast, qPrintable(QString::number(best)));
}

// Creates the QApplication before the test object, which both the widgets and the saved palette
// need.
QTEST_MAIN(tst_Colours)
#include "tst_colours.moc"

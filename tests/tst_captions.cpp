#include "captionfit.h"
#include "clientfixture.h"
#include "engineprobe.h"
#include "manualclock.h"
#include "serverwindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

namespace {

// Why a control's caption does not fit the room its style draws it in, measured with the
// style's own geometry (not the estimate the font fitting works with); empty when it fits.
QString clipped(const QWidget *control)
{
    const QFontMetrics fm = control->fontMetrics();
    // The width comes from the text without its mnemonic mark, which is not drawn as a character.
    // The height is that of the font, so a caption without tall letters is held to the same room.
    // Text 52 wide in room for 50 is reported.
    const auto tooNarrow = [&](const QString &text, const QRect &room) -> QString {
        const QRect need = fm.boundingRect(widgets::withoutMnemonic(text));
        if (need.width() > room.width() || fm.height() > room.height())
            return QStringLiteral("%1 needs %2 x %3 in %4 x %5")
                .arg(text)
                .arg(need.width())
                .arg(fm.height())
                .arg(room.width())
                .arg(room.height());
        return {};
    };
    QStyle *style = control->style();
    if (auto *button = qobject_cast<const QPushButton *>(control)) {
        // The style works from an option and not from the widget alone. initFrom fills in the
        // general state such as rectangle and font, and the text has to be added by hand.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return tooNarrow(button->text(),
                         style->subElementRect(QStyle::SE_PushButtonContents, &option, button));
    }
    if (auto *check = qobject_cast<const QCheckBox *>(control)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        return tooNarrow(check->text(),
                         style->subElementRect(QStyle::SE_CheckBoxContents, &option, check));
    }
    // A label's text is measured against its contents rectangle, so no style query is needed.
    if (auto *label = qobject_cast<const QLabel *>(control))
        return tooNarrow(label->text(), label->contentsRect());
    if (auto *frame = qobject_cast<const QGroupBox *>(control)) {
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect room
            = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
        const int need = fm.horizontalAdvance(frame->title());
        // Only the width is tested, with one pixel of tolerance: a title of 101 in 100 passes and
        // 102 is reported.
        return need > room.width() + 1
            ? QStringLiteral("%1 needs %2 in %3").arg(frame->title()).arg(need).arg(room.width())
            : QString();
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(control)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        const QRect room = style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        // A line edit scrolls sideways, so only the height counts. Two pixels are tolerated: a
        // font 18 high passes in 16, and 19 does not.
        return fm.height() > room.height() + 2
            ? QStringLiteral("a line needs %1 in %2").arg(fm.height()).arg(room.height())
            : QString();
    }
    // Other kinds of control, such as lists, are not measured and count as fitting.
    return {};
}

} // namespace

// Every caption and text box line fits its control in all three windows, and every control in a
// frame stands inside the frame's content rectangle, below its caption, at whatever scale the
// suite runs (it runs at 100 %, 150 % and 200 %).
class tst_Captions : public QObject
{
    Q_OBJECT
private slots:
    void everyCaptionFits_data();
    void everyCaptionFits();
    void everyControlStandsInsideItsFrame();
};

void tst_Captions::everyCaptionFits_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("server") << "server";
    QTest::newRow("setup") << "setup";
    QTest::newRow("chat") << "chat";
}

void tst_Captions::everyCaptionFits()
{
    QFETCH(QString, window);
    RecordingDesktop desktop;
    ManualClock clock;
    ClientFixture client;
    relayhall::frmMain server(UdpPeer::freePort(), desktop, clock, TicksByHand);
    QWidget *shown = window == "server" ? static_cast<QWidget *>(&server)
        : window == "setup"             ? static_cast<QWidget *>(&client.setup)
                                        : &client.setup.chatWindow();
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    for (const QWidget *control : shown->findChildren<QWidget *>()) {
        if (control->objectName().isEmpty() || control->objectName().startsWith("qt_"))
            continue;
        const QString why = clipped(control);
        QVERIFY2(why.isEmpty(), qPrintable(control->objectName() + QStringLiteral(": ") + why));
    }
}

void tst_Captions::everyControlStandsInsideItsFrame()
{
    ClientFixture client;
    client.setup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&client.setup));
    for (const QGroupBox *frame : client.setup.findChildren<QGroupBox *>()) {
        // Only direct children, because geometry is given in the parent's coordinates. A deeper
        // widget's position would refer to something other than this frame, and comparing it with
        // the frame's contents would mean nothing.
        for (const QWidget *control : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            QVERIFY2(frame->contentsRect().contains(control->geometry()),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in %6's %7,%8 %9x%10")
                                    .arg(control->objectName())
                                    .arg(control->x())
                                    .arg(control->y())
                                    .arg(control->width())
                                    .arg(control->height())
                                    .arg(frame->objectName())
                                    .arg(frame->contentsRect().x())
                                    .arg(frame->contentsRect().y())
                                    .arg(frame->contentsRect().width())
                                    .arg(frame->contentsRect().height())));
        }
    }
}

// Creates the application object, without which no widget can be built.
QTEST_MAIN(tst_Captions)
#include "tst_captions.moc"

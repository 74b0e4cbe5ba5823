#include "captionfit.h"
#include "clientfixture.h"
#include "manualclock.h"
#include "serverwindow.h"

#include <QTest>

// Every caption and text box line fits its control in all three windows, at whatever scale
// the suite runs (it runs at 100 %, 150 % and 200 %).
class tst_Captions : public QObject
{
    Q_OBJECT
private slots:
    void everyCaptionFits_data();
    void everyCaptionFits();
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
    relayhall::frmMain server(UdpPeer::freePort(), desktop, clock);
    QWidget *shown = window == "server" ? static_cast<QWidget *>(&server)
        : window == "setup"             ? static_cast<QWidget *>(&client.setup)
                                        : &client.setup.chatWindow();
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    for (const QWidget *control : shown->findChildren<QWidget *>()) {
        if (!control->objectName().isEmpty() && !control->objectName().startsWith("qt_"))
            QVERIFY2(widgets::captionFits(control), qPrintable(control->objectName()));
    }
    QVERIFY(shown->font().pointSizeF() >= 6);
}

QTEST_MAIN(tst_Captions)
#include "tst_captions.moc"

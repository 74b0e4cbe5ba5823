#include "desktop.h"
#include "literals.h"
#include "random.h"
#include "setupdialog.h"
#include "windowsonstop.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wisplet"));
    QApplication::setDesktopFileName(QStringLiteral("org.relayhall.Wisplet"));
    wisplet::frmConfig setup(widgets::systemDesktop(), wisplet::systemRandom(),
                             protocol::ServerPort);
    setup.show();
    widgets::closeWindowsOnStop(&app);
    return app.exec();
}

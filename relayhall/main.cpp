#include "desktop.h"
#include "literals.h"
#include "serverwindow.h"
#include "ticksource.h"
#include "windowsonstop.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Relayhall"));
    QApplication::setDesktopFileName(QStringLiteral("org.relayhall.Relayhall"));
    relayhall::TimerTicks ticks(relayhall::ChatServer::TickInterval);
    relayhall::frmMain window(protocol::ServerPort, widgets::systemDesktop(),
                              relayhall::systemClock(), ticks);
    window.show();
    widgets::closeWindowsOnStop(&app);
    return app.exec();
}

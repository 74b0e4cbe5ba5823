#include "commandline.h"
#include "desktop.h"
#include "literals.h"
#include "serverwindow.h"
#include "ticksource.h"
#include "windowsonstop.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const process::ProgramInfo program {
        QStringLiteral("Relayhall"),
        QStringLiteral("The Relayhall chat server for a local network, in a window: press "
                       "Listen to accept users on UDP port %1.")
            .arg(protocol::ServerPort)
    };
    if (const auto status = process::answerInfoOptions(program, argc, argv))
        return *status;
    QApplication app(argc, argv);
    if (const auto status = process::refuseOtherArguments(program, QApplication::arguments()))
        return *status;
    QApplication::setApplicationName(program.name);
    QApplication::setDesktopFileName(QStringLiteral("org.relayhall.Relayhall"));
    relayhall::TimerTicks ticks(relayhall::ChatServer::TickInterval);
    relayhall::frmMain window(protocol::ServerPort, widgets::systemDesktop(),
                              relayhall::systemClock(), ticks);
    window.show();
    widgets::closeWindowsOnStop(&app);
    return app.exec();
}

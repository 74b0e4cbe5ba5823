/*
 * Builds the application object before the window, as Qt widgets require, then stays in the event
 * loop, whose result becomes the exit code.
 */
#include "desktop.h"
#include "literals.h"
#include "serverwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Relayhall"));
    QApplication::setDesktopFileName(QStringLiteral("org.relayhall.Relayhall"));
    relayhall::frmMain window(protocol::ServerPort, protocol::systemDesktop(),
                              relayhall::systemClock());
    window.show();
    return app.exec();
}

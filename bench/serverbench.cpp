// The real server for the relay benchmark: the server window with its dispatcher and its
// on-screen log, on the port given, with Listen pressed in code; offscreen unless the
// environment names another platform.
//   serverbench <port>

#include "desktop.h"
#include "serverwindow.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    relayhall::frmMain window(std::atoi(argv[1]), protocol::systemDesktop(),
                              relayhall::systemClock());
    window.show();
    window.cmdListen_Click();
    return app.exec();
}

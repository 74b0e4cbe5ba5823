// The real server window as a process of its own, for tests that stop it from outside: on the
// port given, listening, announced on the system bus and with the requests to stop wired as in
// Relayhall. Prints "listening".
//   serverprocess <port>

#include "desktop.h"
#include "helperthreads.h"
#include "serverwindow.h"
#include "windowsonstop.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    QApplication app(argc, argv);
    int status = 0;
    {
        relayhall::frmMain window(std::atoi(argv[1]), widgets::systemDesktop(),
                                  relayhall::systemClock(), relayhall::ChatServer::TickInterval,
                                  bus::MessageBus::system());
        widgets::closeWindowsOnStop(&app); // before Listen: a stop may come as soon as users join
        window.show();
        QObject::connect(&window.engine(), &relayhall::RelayEngine::listened, [](bool ok) {
            std::printf(ok ? "listening\n" : "not listening\n");
            std::fflush(stdout);
        });
        window.cmdListen_Click();
        status = app.exec();
    } // the window's end tells the users "Close_": before the program may end at once
    return process::endOfProgram(status);
}

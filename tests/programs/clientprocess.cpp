// The real client as a process of its own, for tests that stop it from outside: joined as "ann"
// from the local port given to the server port given on this machine, with the requests to stop
// wired as in Wisplet, browsing on the system bus and notifying on the session's.
//   clientprocess <server port> <local port>

#include "desktop.h"
#include "helperthreads.h"
#include "random.h"
#include "setupdialog.h"
#include "windowsonstop.h"

#include <QApplication>
#include <QLineEdit>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    QApplication app(argc, argv);
    int status = 0;
    {
        wisplet::frmConfig setup(widgets::systemDesktop(), wisplet::systemRandom(),
                                 std::atoi(argv[1]), bus::MessageBus::system(),
                                 net::systemResolver(), bus::MessageBus::session());
        setup.findChild<QLineEdit *>("txtUser")->setText(QStringLiteral("ann"));
        setup.findChild<QLineEdit *>("txtLocal")->setText(QString::fromLatin1(argv[2]));
        widgets::closeWindowsOnStop(&app); // before the join: a stop may come as soon as it is out
        setup.show();
        setup.Command1_Click();
        status = app.exec();
    } // the windows' end is part of the stop: before the program may end at once
    return process::endOfProgram(status);
}

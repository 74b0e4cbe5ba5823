#include "commandline.h"
#include "desktop.h"
#include "literals.h"
#include "random.h"
#include "setupdialog.h"
#include "windowsonstop.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const process::ProgramInfo program {
        QStringLiteral("Wisplet"),
        QStringLiteral("The Wisplet chat client: join a Relayhall chat server on your local "
                       "network with a nick of your choice.")
    };
    if (const auto status = process::answerInfoOptions(program, argc, argv))
        return *status;
    QApplication app(argc, argv);
    if (const auto status = process::refuseOtherArguments(program, QApplication::arguments()))
        return *status;
    QApplication::setApplicationName(program.name);
    QApplication::setDesktopFileName(QStringLiteral("org.relayhall.Wisplet"));
    wisplet::frmConfig setup(widgets::systemDesktop(), wisplet::systemRandom(),
                             protocol::ServerPort);
    setup.show();
    widgets::closeWindowsOnStop(&app);
    return app.exec();
}

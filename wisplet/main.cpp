#include "desktop.h"
#include "literals.h"
#include "random.h"
#include "setupdialog.h"
#include "windowedprogram.h"

int main(int argc, char *argv[])
{
    widgets::WindowedProgram program(
        argc, argv,
        { QStringLiteral("Wisplet"),
          QStringLiteral("The Wisplet chat client: join a Relayhall chat server on your local "
                         "network with a nick of your choice.") },
        QStringLiteral("org.relayhall.Wisplet"));
    if (const auto status = program.endStatus())
        return *status;
    return program.exec(std::make_unique<wisplet::frmConfig>(
        widgets::systemDesktop(), wisplet::systemRandom(), protocol::ServerPort,
        bus::MessageBus::system(), net::systemResolver(), bus::MessageBus::session()));
}

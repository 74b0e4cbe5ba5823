#include "desktop.h"
#include "literals.h"
#include "serverwindow.h"
#include "windowedprogram.h"

int main(int argc, char *argv[])
{
    widgets::WindowedProgram program(
        argc, argv,
        { QStringLiteral("Relayhall"),
          QStringLiteral("The Relayhall chat server for a local network, in a window: press "
                         "Listen to accept users on UDP port %1.")
              .arg(protocol::ServerPort) },
        QStringLiteral("org.relayhall.Relayhall"));
    if (const auto status = program.endStatus())
        return *status;
    return program.exec(std::make_unique<relayhall::frmMain>(
        protocol::ServerPort, widgets::systemDesktop(), relayhall::systemClock(),
        relayhall::ChatServer::TickInterval, bus::MessageBus::system()));
}

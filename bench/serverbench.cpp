// The real server for the relay benchmark: the server window with its dispatcher and its
// on-screen log, on the port given, with Listen pressed in code; offscreen unless the
// environment names another platform.
//   serverbench <port>

#include "desktop.h"
#include "serverwindow.h"
#include "ticksource.h"
#include "udpendpoint.h"
#include "windowsonstop.h"

#include <QApplication>
#include <QEventLoop>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    relayhall::TimerTicks ticks(relayhall::ChatServer::TickInterval);
    relayhall::frmMain window(std::atoi(argv[1]), widgets::systemDesktop(),
                              relayhall::systemClock(), ticks);
    window.show();
    window.cmdListen_Click();
    widgets::closeWindowsOnStop(&app);
    const int status = app.exec();
    // Stopped by the benchmark: what the endpoint could not hand to the system, if anything.
    net::UdpEndpoint::SendCounts sends;
    QEventLoop answered;
    QObject::connect(&window.engine(), &relayhall::RelayEngine::snapshotTaken, &answered,
                     [&](const relayhall::EngineSnapshot &snapshot) {
                         sends = snapshot.sends;
                         answered.quit();
                     });
    window.engine().requestSnapshot();
    answered.exec();
    std::printf("    server sends: %llu sent, %llu refused, %llu dropped on a full buffer\n",
                static_cast<unsigned long long>(sends.sent),
                static_cast<unsigned long long>(sends.failed),
                static_cast<unsigned long long>(sends.dropped));
    return status;
}

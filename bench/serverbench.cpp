// The real server for the relay benchmark: the server window with its relay engine and its
// on-screen log, on the port given, with Listen pressed in code; offscreen unless the
// environment names another platform. With --held, a 1 ms timer on the window's thread measures
// how long that thread is ever held, and the figures are printed at the end. With --system-bus, it
// is announced on the system bus, as Relayhall is.
//   serverbench <port> [--held | --system-bus]

#include "desktop.h"
#include "relaysocket.h"
#include "serverwindow.h"
#include "windowsonstop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const bool held = argc > 2 && std::strcmp(argv[2], "--held") == 0;
    const bool systemBus = argc > 2 && std::strcmp(argv[2], "--system-bus") == 0;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    relayhall::frmMain window(std::atoi(argv[1]), widgets::systemDesktop(),
                              relayhall::systemClock(), relayhall::ChatServer::TickInterval,
                              systemBus ? bus::MessageBus::system() : bus::noBus());
    window.show();
    window.cmdListen_Click();
    widgets::closeWindowsOnStop(&app);

    // Each firing's lateness past its 1 ms interval: the time the window's thread was held.
    std::vector<double> lateMs;
    QTimer probe;
    QElapsedTimer sinceLast;
    if (held) {
        lateMs.reserve(1 << 20);
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (sinceLast.isValid())
                lateMs.push_back(std::max(0.0, double(sinceLast.nsecsElapsed()) / 1e6 - 1.0));
            sinceLast.start();
        });
        probe.start(1);
    }
    const int status = app.exec();

    // Stopped by the benchmark: what the endpoint could not hand to the system, if anything.
    net::SendCounts sends;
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
    if (held && !lateMs.empty()) {
        std::sort(lateMs.begin(), lateMs.end());
        std::printf("    window thread held: p99 %.1f ms, longest %.1f ms, over %zu timer "
                    "firings (goal: longest <= 16)\n",
                    lateMs[std::min(lateMs.size() - 1, lateMs.size() * 99 / 100)], lateMs.back(),
                    lateMs.size());
    }
    std::fflush(stdout);
    return status;
}

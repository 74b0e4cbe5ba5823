// The relay engine with no tick of its own, listening on a port the system picks, given orders
// and then finished: for a test that runs it where the loopback interface is down. Nothing but
// the owner's wake-up reaches the relay's thread there, so each order is carried out, and the
// program ends, only if the wake-up gets through. Prints what it heard, a line each:
// "listening", "kick of nobody: not found", "listening, 0 users", "finished".
//   enginewake

#include "relayengine.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Ticks only when ordered, and nobody orders one.
    relayhall::RelayEngine engine(0, relayhall::systemClock(), std::nullopt);
    QEventLoop loop;
    QObject::connect(&engine, &relayhall::RelayEngine::listened, [&](bool ok) {
        say(ok ? "listening" : "not listening");
        loop.quit();
    });
    engine.listen();
    loop.exec();

    // The window's orders, taken in turn: a snapshot behind them shows they are done.
    QObject::connect(
        &engine, &relayhall::RelayEngine::kicked, [](const QByteArray &name, bool found) {
            std::printf("kick of %s: %s\n", name.constData(), found ? "found" : "not found");
        });
    QObject::connect(&engine, &relayhall::RelayEngine::snapshotTaken,
                     [&](const relayhall::EngineSnapshot &snapshot) {
                         int used = 0;
                         for (int slot = 1; slot <= 15; ++slot)
                             used += snapshot.clients[slot].IsUsed() ? 1 : 0;
                         std::printf("%s, %d users\n", snapshot.listening ? "listening" : "closed",
                                     used);
                         loop.quit();
                     });
    engine.setGuarded(true);
    engine.kick("nobody");
    engine.requestSnapshot();
    loop.exec();
    engine.finish();
    say("finished");
    return 0;
}

/*
 * Turns the engine's asynchronous snapshot into a plain return value, and aborts the test program
 * if none comes within ten seconds.
 */
#include "engineprobe.h"

#include <QSignalSpy>
#include <QTest>

relayhall::EngineSnapshot snapshotOf(relayhall::RelayEngine &engine)
{
    QSignalSpy taken(&engine, &relayhall::RelayEngine::snapshotTaken);
    engine.requestSnapshot();
    if (!taken.wait(10000))
        qFatal("the relay engine did not answer a snapshot request");
    return taken.first().first().value<relayhall::EngineSnapshot>();
}

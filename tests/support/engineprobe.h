#pragma once

#include "relayengine.h"
#include "ticksource.h"

// Ticks that come when the test fires them.
class ManualTicks final : public relayhall::TickSource
{
    Q_OBJECT
public:
    void fire() { emit ticked(); }
};

// The engine's state once every order posted before this call is done (and with it, the log
// handed over): its answer to a snapshot request, waited for on the test's event loop.
relayhall::EngineSnapshot snapshotOf(relayhall::RelayEngine &engine);

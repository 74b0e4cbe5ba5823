#pragma once

#include "relayengine.h"

#include <chrono>
#include <optional>

// An engine's tick interval for a test that drives the ticks: none of the engine's own, each
// ordered with RelayEngine::tick().
inline constexpr std::optional<std::chrono::milliseconds> TicksByHand = std::nullopt;

// The engine's state once every order posted before this call is done (and with it, the log
// handed over): its answer to a snapshot request, waited for on the test's event loop.
relayhall::EngineSnapshot snapshotOf(relayhall::RelayEngine &engine);

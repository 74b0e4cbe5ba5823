#pragma once

namespace relayhall {

// What relayhalld does with each stop signal, in the order they come, so that each is served
// once. Serving, SIGTERM and SIGINT stop it, and SIGHUP stops it too where it cannot reload
// (no service manager holds its users) and reloads it where it can. A stop is final: every
// signal after it is held to the end, unserved (a reload after the users were told "Close_"
// would hand over nobody). A reload is over when the new program executes, which then serves
// what came meanwhile, or when it was refused, and the old program serves on.
class RequestTable
{
public:
    enum class Action { Stop, Reload, Hold };

    explicit RequestTable(bool canReload)
        : m_canReload(canReload)
    { }

    Action take(int signalNumber);
    // The reload did not happen: the program serves on, and takes the next request.
    void reloadRefused();
    // The reload's execution failed: the program ends, like a stop.
    void reloadFailed();
    bool ending() const { return m_phase == Phase::Ending; }

private:
    enum class Phase { Serving, Reloading, Ending };
    bool m_canReload;
    Phase m_phase = Phase::Serving;
};

} // namespace relayhall

#include "requesttable.h"

#include <csignal>

namespace relayhall {

RequestTable::Action RequestTable::take(int signalNumber)
{
    if (m_phase != Phase::Serving)
        return Action::Hold;
    if (signalNumber == SIGHUP && m_canReload) {
        m_phase = Phase::Reloading;
        return Action::Reload;
    }
    m_phase = Phase::Ending;
    return Action::Stop;
}

void RequestTable::reloadRefused()
{
    if (m_phase == Phase::Reloading)
        m_phase = Phase::Serving;
}

void RequestTable::reloadFailed()
{
    m_phase = Phase::Ending;
}

} // namespace relayhall

#include "processorsplit.h"

#include <mutex>
#include <sched.h>

namespace relayhall {
namespace {

// The window thread's processors before the splits alive now, and how many those are.
struct Shared
{
    std::mutex mutex;
    cpu_set_t original;
    int splits = 0;
};

Shared &shared()
{
    static Shared s;
    return s;
}

constexpr int SpareNeeded = 3; // the relay's one, and two for everything else

} // namespace

ProcessorSplit::ProcessorSplit()
{
    Shared &s = shared();
    const std::lock_guard lock(s.mutex);
    if (s.splits == 0) {
        CPU_ZERO(&s.original);
        if (::sched_getaffinity(0, sizeof s.original, &s.original) != 0)
            return;
    }
    if (CPU_COUNT(&s.original) < SpareNeeded)
        return;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &s.original))
            last = cpu; // the last: the first ones tend to take more of the system's own work
    }
    cpu_set_t rest = s.original;
    CPU_CLR(last, &rest);
    if (::sched_setaffinity(0, sizeof rest, &rest) != 0)
        return;
    m_relayProcessor = last;
    ++s.splits;
}

ProcessorSplit::~ProcessorSplit()
{
    if (m_relayProcessor < 0)
        return;
    Shared &s = shared();
    const std::lock_guard lock(s.mutex);
    if (--s.splits == 0)
        ::sched_setaffinity(0, sizeof s.original, &s.original);
}

void ProcessorSplit::takeRelayProcessor() const
{
    if (m_relayProcessor < 0)
        return;
    cpu_set_t own;
    CPU_ZERO(&own);
    CPU_SET(m_relayProcessor, &own);
    ::sched_setaffinity(0, sizeof own, &own);
}

} // namespace relayhall

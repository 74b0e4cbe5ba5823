#pragma once

namespace relayhall {

// On a machine with processors to spare, the relay's thread has one to itself and the window's
// thread keeps off it. Left to the system, the two often end up on one processor (a thread
// woken by another tends to be run where the other just ran); the window's drawing of a busy
// log then holds the relay up for milliseconds at a time, and a relay that moves from processor
// to processor wakes more slowly than one that stays. On two processors or fewer, nothing is
// changed. The window's thread gets its processors back when the last relay thread is gone.
class ProcessorSplit
{
public:
    // On the window's thread, while a relay thread is made.
    ProcessorSplit();
    // On the window's thread, once that relay thread has ended.
    ~ProcessorSplit();
    ProcessorSplit(const ProcessorSplit &) = delete;
    ProcessorSplit &operator=(const ProcessorSplit &) = delete;

    // On the relay's thread, at its start.
    void takeRelayProcessor() const;

private:
    int m_relayProcessor = -1; // -1: no split
};

} // namespace relayhall

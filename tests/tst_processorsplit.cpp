// The relay's thread takes one processor, the window's thread keeps off it, and the window's
// thread gets every processor back once no relay thread is left; on a small machine nothing
// changes.

#include "processorsplit.h"

#include <QTest>

#include <sched.h>
#include <thread>

using relayhall::ProcessorSplit;

class tst_ProcessorSplit : public QObject
{
    Q_OBJECT
private slots:
    void relayAndWindowKeepApart();
    void smallMachineIsLeftAlone();
};

namespace {

cpu_set_t ownProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

bool same(const cpu_set_t &a, const cpu_set_t &b)
{
    return CPU_EQUAL(&a, &b);
}

// What a relay thread ends up with after taking its processor.
cpu_set_t relayProcessors(const ProcessorSplit &split)
{
    cpu_set_t set;
    std::thread relay([&] {
        split.takeRelayProcessor();
        set = ownProcessors();
    });
    relay.join();
    return set;
}

} // namespace

void tst_ProcessorSplit::relayAndWindowKeepApart()
{
    const cpu_set_t original = ownProcessors();
    if (CPU_COUNT(&original) < 3)
        QSKIP("fewer than three processors: nothing is split here");
    {
        ProcessorSplit first;
        const cpu_set_t window = ownProcessors();
        const cpu_set_t relay = relayProcessors(first);
        QCOMPARE(CPU_COUNT(&relay), 1);
        QCOMPARE(CPU_COUNT(&window), CPU_COUNT(&original) - 1);
        cpu_set_t both;
        CPU_AND(&both, &relay, &window);
        QCOMPARE(CPU_COUNT(&both), 0);
        {
            // A second server window in the same program: the same split, undone only with
            // the last.
            ProcessorSplit second;
            QVERIFY(same(ownProcessors(), window));
            QVERIFY(same(relayProcessors(second), relay));
        }
        QVERIFY(same(ownProcessors(), window));
    }
    QVERIFY(same(ownProcessors(), original));
}

void tst_ProcessorSplit::smallMachineIsLeftAlone()
{
    const cpu_set_t original = ownProcessors();
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
    {
        ProcessorSplit split;
        QVERIFY(same(ownProcessors(), two));
        QVERIFY(same(relayProcessors(split), two)); // a new thread has its maker's processors
    }
    QVERIFY(same(ownProcessors(), two));
    sched_setaffinity(0, sizeof original, &original);
}

QTEST_GUILESS_MAIN(tst_ProcessorSplit)
#include "tst_processorsplit.moc"

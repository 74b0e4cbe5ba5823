#pragma once

#include "clock.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>

// What the server's fuzz targets share: a clock the input moves on, from just before midnight
// (the idle minutes cross it), and the end of a run whose invariant broke.
class SteppedClock final : public relayhall::Clock
{
public:
    QDateTime now() const override { return m_now; }
    void advanceMinutes(int minutes) { m_now = m_now.addSecs(60 * minutes); }

private:
    QDateTime m_now { QDate(2026, 3, 2), QTime(23, 50) };
};

inline void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

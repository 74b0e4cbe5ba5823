#pragma once

#include <cstdint>
#include <random>

namespace wisplet {

// The client's pseudo-random generator: reseeded from the clock, draws uniform in [0, 1).
class Random
{
public:
    virtual ~Random() = default;
    virtual void reseed() = 0;
    virtual double draw() = 0;
};

class SystemRandom final : public Random
{
public:
    SystemRandom() { reseed(); }
    void reseed() override;
    double draw() override;

private:
    std::mt19937_64 m_engine;
};

Random &systemRandom();

} // namespace wisplet

#include "random.h"

#include <chrono>

namespace wisplet {

void SystemRandom::reseed()
{
    m_engine.seed(
        std::uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

double SystemRandom::draw()
{
    // 53 random bits: always below 1, unlike some library distributions at their edge.
    return double(m_engine() >> 11) * 0x1.0p-53;
}

Random &systemRandom()
{
    static SystemRandom random;
    return random;
}

} // namespace wisplet

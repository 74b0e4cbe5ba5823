#pragma once

#include "random.h"

#include <QList>

// Gives the draws it was given, in order (then 0); counts the reseeds.
class ScriptedRandom final : public wisplet::Random
{
public:
    explicit ScriptedRandom(QList<double> draws = {})
        : m_draws(std::move(draws))
    { }
    void reseed() override { ++reseeds; }
    double draw() override { return m_next < m_draws.size() ? m_draws[m_next++] : 0.0; }
    void script(QList<double> draws)
    {
        m_draws = std::move(draws);
        m_next = 0;
    }

    int reseeds = 0;

private:
    QList<double> m_draws;
    qsizetype m_next = 0;
};

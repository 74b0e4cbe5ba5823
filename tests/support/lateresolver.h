#pragma once

#include "hostresolver.h"

#include <QList>
#include <QStringList>

// A resolver whose answers come when the test gives them: a name server that is slow, silent,
// or answers at last.
class LateResolver final : public net::HostResolver
{
public:
    QStringList asked;
    void lookUp(const QString &name, Answer answer) override
    {
        asked.append(name);
        m_waiting.append(std::move(answer));
    }
    // The oldest lookup's answer.
    void answer(std::optional<quint32> address)
    {
        if (!m_waiting.isEmpty())
            m_waiting.takeFirst()(address);
    }

private:
    QList<Answer> m_waiting;
};

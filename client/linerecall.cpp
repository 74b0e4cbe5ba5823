#include "linerecall.h"

namespace wisplet {

void LineRecall::sent(QString line)
{
    m_at = -1;
    while (line.endsWith(u'\n') || line.endsWith(u'\r'))
        line.chop(1);
    if (line.isEmpty() || (!m_lines.isEmpty() && m_lines.last() == line))
        return;
    m_lines.append(std::move(line));
    if (m_lines.size() > MostLines)
        m_lines.removeFirst();
}

std::optional<QString> LineRecall::up(const QString &shown)
{
    if (m_at == 0 || m_lines.isEmpty())
        return std::nullopt;
    if (m_at < 0) {
        m_typing = shown;
        m_at = m_lines.size();
    }
    return m_lines.at(--m_at);
}

std::optional<QString> LineRecall::down()
{
    if (m_at < 0)
        return std::nullopt;
    if (++m_at < m_lines.size())
        return m_lines.at(m_at);
    m_at = -1;
    return std::exchange(m_typing, QString());
}

} // namespace wisplet

#include "nickcompletion.h"

namespace wisplet {

std::optional<NickCompletion::Edit> NickCompletion::complete(const QString &text, qsizetype caret,
                                                             const QStringList &nicks)
{
    if (m_cycle && m_cycle->shown == Edit { text, caret }) {
        if (m_cycle->matches.size() == 1) {
            m_cycle.reset(); // nothing else to cycle to: Tab moves on
            return std::nullopt;
        }
        m_cycle->index = (m_cycle->index + 1) % m_cycle->matches.size();
        return apply(*m_cycle);
    }
    m_cycle.reset();
    caret = std::clamp<qsizetype>(caret, 0, text.size());
    qsizetype start = caret;
    while (start > 0 && !text[start - 1].isSpace())
        --start;
    const QStringView word = QStringView(text).sliced(start, caret - start);
    if (word.isEmpty())
        return std::nullopt;
    Cycle cycle;
    for (const QString &nick : nicks) {
        if (!nick.isEmpty() && nick.startsWith(word, Qt::CaseInsensitive)
            && !cycle.matches.contains(nick))
            cycle.matches.append(nick);
    }
    if (cycle.matches.isEmpty())
        return std::nullopt;
    cycle.wordStart = start;
    cycle.after = text.mid(caret);
    cycle.shown.text = text.left(start);
    m_cycle = std::move(cycle);
    return apply(*m_cycle);
}

NickCompletion::Edit NickCompletion::apply(Cycle &cycle) const
{
    const QString completed = cycle.matches.at(cycle.index)
        + (cycle.wordStart == 0 ? AddressSuffix : QStringLiteral(" "));
    QString text = cycle.shown.text.left(cycle.wordStart) + completed;
    const qsizetype caret = text.size();
    text += cycle.after;
    cycle.shown = { text, caret };
    return cycle.shown;
}

} // namespace wisplet

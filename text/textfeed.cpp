#include "textfeed.h"

#include <utility>

namespace text {

bool TextFeed::publish(TextBuffer &source)
{
    const TextBuffer::Change change = source.takeChange();
    if (change.isEmpty())
        return false;
    const QStringView piece
        = QStringView(source.text()).sliced(change.from, change.to - change.from);
    const QMutexLocker lock(&m_mutex);
    if (change.replaced) {
        m_replaced = true;
        // A replacement makes the text still waiting obsolete; later appends simply follow it.
        m_text.resize(0);
    }
    m_text.append(piece);
    m_waiting = true;
    return std::exchange(m_readerAsleep, false);
}

TextFeed::Offer TextFeed::offer(TextBuffer &source, std::chrono::steady_clock::time_point now)
{
    if (!source.changed())
        return {};
    if (now - m_handedOver < HoldLimit) {
        const QMutexLocker lock(&m_mutex);
        if (m_waiting)
            return { false, true };
    }
    m_handedOver = now;
    return { publish(source), false };
}

bool TextFeed::takeInto(TextBuffer &copy)
{
    bool replaced = false;
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_waiting) {
            m_readerAsleep = true;
            return false;
        }
        m_waiting = false;
        replaced = std::exchange(m_replaced, false);
        std::swap(m_text, m_taken);
    }
    if (replaced)
        copy.replace(m_taken);
    else
        copy.append(m_taken);
    // Must be empty before the next swap, or publish() would append to text already applied.
    m_taken.resize(0);
    return true;
}

} // namespace text

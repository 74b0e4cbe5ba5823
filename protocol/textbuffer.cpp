/*
 * Holds a text and hands over, at each takeChange(), what was appended since the last one, or the
 * whole text after a replace().
 */
#include "textbuffer.h"

namespace protocol {

void TextBuffer::append(QStringView piece)
{
    m_text.append(piece);
    m_intake += piece.size();
}

void TextBuffer::replace(const QString &text)
{
    m_text = text;
    m_replaced = true;
    m_intake += text.size();
}

TextBuffer::Change TextBuffer::takeChange()
{
    Change change;
    change.replaced = m_replaced;
    // After a replace() m_pendingFrom may lie past the new end, so it is not used then.
    change.tail = m_replaced ? m_text : m_text.sliced(m_pendingFrom);
    m_replaced = false;
    m_pendingFrom = m_text.size();
    return change;
}

} // namespace protocol

#include "textbuffer.h"

namespace text {

void TextBuffer::append(QStringView piece)
{
    m_text.append(piece);
    m_intake += piece.size();
}

void TextBuffer::replace(QStringView text)
{
    // The text keeps its one block: a log that fills up and starts over again and again would
    // otherwise give it back and grow a new one each time.
    m_text.resize(0);
    m_text.append(text);
    m_replaced = true;
    m_pendingFrom = 0;
    m_intake += text.size();
}

TextBuffer::Change TextBuffer::takeChange()
{
    Change change;
    change.replaced = m_replaced;
    change.from = m_pendingFrom;
    change.to = m_text.size();
    m_replaced = false;
    m_pendingFrom = m_text.size();
    return change;
}

} // namespace text

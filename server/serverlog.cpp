#include "serverlog.h"

#include "codepage.h"

namespace relayhall {

void ServerLog::setText(const QString &text)
{
    if (m_listener)
        m_listener(text);
    else
        write(text);
}

void ServerLog::write(const QString &text)
{
    m_buffer.replace(text.size() > Limit ? QString() : text);
}

void ServerLog::appendDatagram(QStringView lineBreaks, QByteArrayView datagram)
{
    protocol::decodeInto(m_decoded, datagram);
    appendEntry(lineBreaks, m_decoded);
    if (m_decoded.capacity() > Limit)
        m_decoded = QString(); // a flood's long lines: not kept for ever
}

void ServerLog::appendEntry(QStringView lineBreaks, QStringView entry)
{
    if (m_listener) {
        m_listener(entry);
        return;
    }
    if (m_buffer.size() + lineBreaks.size() + entry.size() <= Limit) {
        m_buffer.append(lineBreaks);
        m_buffer.append(entry);
        return;
    }
    write(entry.toString());
}

} // namespace relayhall

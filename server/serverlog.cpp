#include "serverlog.h"

namespace relayhall {

void ServerLog::setText(const QString &text)
{
    if (m_listener)
        m_listener(text);
    write(text);
}

void ServerLog::write(const QString &text)
{
    m_buffer.replace(text.size() > Limit ? QString() : text);
}

void ServerLog::appendEntry(QStringView lineBreaks, QStringView entry)
{
    if (m_listener)
        m_listener(entry);
    if (m_buffer.size() + lineBreaks.size() + entry.size() <= Limit) {
        m_buffer.append(lineBreaks);
        m_buffer.append(entry);
        return;
    }
    write(entry.toString());
}

} // namespace relayhall

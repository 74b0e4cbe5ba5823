#include "serverlog.h"

namespace relayhall {

void ServerLog::setText(const QString &text)
{
    m_buffer.replace(text.size() > Limit ? QString() : text);
}

void ServerLog::appendEntry(QStringView lineBreaks, QStringView entry)
{
    if (m_buffer.size() + lineBreaks.size() + entry.size() <= Limit) {
        m_buffer.append(lineBreaks);
        m_buffer.append(entry);
        return;
    }
    setText(entry.toString());
}

} // namespace relayhall

#pragma once

#include "textbuffer.h"

namespace relayhall {

// The operator's log: the text of the server window's txtData, its only record of traffic.
// It never holds more than 63000 characters. An append that would take it past that drops
// everything older and keeps just the new entry, so the newest traffic stays in view; an entry
// that alone is longer than the limit leaves the log empty.
class ServerLog
{
public:
    static constexpr qsizetype Limit = 63000;

    const QString &text() const { return m_buffer.text(); }
    text::TextBuffer &buffer() { return m_buffer; }

    void setText(const QString &text);
    // Appends lineBreaks (CR LF, once or more) and the entry.
    void appendEntry(QStringView lineBreaks, QStringView entry);

private:
    text::TextBuffer m_buffer;
};

} // namespace relayhall

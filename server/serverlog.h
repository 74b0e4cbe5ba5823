#pragma once

#include "textbuffer.h"

#include <functional>

namespace relayhall {

// The operator's log: the text of the server window's txtData, its only record of traffic.
// It never holds more than 63000 characters. An append that would take it past that drops
// everything older and keeps just the new entry, so the newest traffic stays in view; an entry
// that alone is longer than the limit leaves the log empty.
class ServerLog
{
public:
    static constexpr qsizetype Limit = text::TextBoxLimit;

    const QString &text() const { return m_buffer.text(); }
    text::TextBuffer &buffer() { return m_buffer; }

    void setText(const QString &text);
    // Appends lineBreaks (CR LF, once or more) and the entry.
    void appendEntry(QStringView lineBreaks, QStringView entry);
    // The same for a datagram's text, decoded from the code page.
    void appendDatagram(QStringView lineBreaks, QByteArrayView datagram);

    // From now on every entry (whole texts set included) goes to the listener as it is
    // written, and the log keeps no text of its own: a log kept elsewhere, with no box to show.
    void sendEntriesTo(std::function<void(QStringView entry)> listener)
    {
        m_listener = std::move(listener);
        m_buffer.replace({});
    }

private:
    void write(const QString &text);

    text::TextBuffer m_buffer;
    std::function<void(QStringView)> m_listener;
    QString m_decoded; // kept: decoding a datagram allocates nothing anew
};

} // namespace relayhall

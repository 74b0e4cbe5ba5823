#pragma once

#include "textbuffer.h"

#include <QDateTime>

#include <functional>

namespace wisplet {

// The chat window's transcript. Every text put into it is followed by CR LF, so each shown
// text starts a line of its own. Past 63000 characters it is replaced by a short block.
class Transcript
{
public:
    static constexpr qsizetype Limit = text::TextBoxLimit;

    const QString &text() const { return m_buffer.text(); }
    text::TextBuffer &buffer() { return m_buffer; }

    void setText(const QString &text);
    void append(QStringView text);
    // Replaces a transcript longer than the limit with the cleared-buffer block; returns
    // whether it did. The machine's address is read only then: it takes a look at every
    // interface, far too slow for every arrival.
    bool guard(const QString &nick, const std::function<QString()> &localIp);

    static QString welcomeBlock(const QString &dateTime, const QString &nick,
                                const QString &localIp);

private:
    text::TextBuffer m_buffer;
};

// The local date and time in the system's general form: short date, a blank, the time with
// seconds.
QString generalDateTime(const QDateTime &when);

} // namespace wisplet

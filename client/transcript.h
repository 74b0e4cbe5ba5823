#pragma once

#include "textbuffer.h"

#include <QDateTime>
#include <QTime>

#include <functional>
#include <optional>
#include <vector>

namespace wisplet {

// The chat window's transcript. Every text put into it is followed by CR LF, so each shown
// text starts a line of its own. Past 63000 characters it is replaced by a short block. It
// keeps when each appended text arrived, by its place among the characters that are not line
// breaks: a place a text box finds the same however it breaks the lines.
class Transcript
{
public:
    static constexpr qsizetype Limit = text::TextBoxLimit;

    const QString &text() const { return m_buffer.text(); }
    text::TextBuffer &buffer() { return m_buffer; }

    void setText(const QString &text);
    void append(QStringView text);
    // A text that arrived at that time.
    void append(QStringView text, const QTime &arrived);
    // When the text at that place arrived (`place`: the characters before it that are not line
    // breaks, as a text box takes them: CR, LF, CR LF, the paragraph separator); none for the
    // welcome and the cleared-buffer block.
    std::optional<QTime> arrivedAt(qsizetype place) const;
    // The places of the whole text: where the next text appended begins.
    qsizetype places() const { return m_places; }
    // Replaces a transcript longer than the limit with the cleared-buffer block; returns
    // whether it did. The machine's address is read only then: it takes a look at every
    // interface, far too slow for every arrival.
    bool guard(const QString &nick, const std::function<QString()> &localIp);

    static QString welcomeBlock(const QString &dateTime, const QString &nick,
                                const QString &localIp);

    // Told of each text once it is in: its line break is behind it.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void replaced(QStringView text) = 0;
        virtual void appended(QStringView text) = 0;
    };
    void setListener(Listener *listener) { m_listener = listener; }

private:
    static qsizetype placesIn(QStringView text);

    text::TextBuffer m_buffer;
    struct Arrival
    {
        qsizetype from; // its first place
        QTime time; // invalid: no arrival
    };
    std::vector<Arrival> m_arrivals;
    qsizetype m_places = 0;
    Listener *m_listener = nullptr;
};

// The local date and time in the system's general form: short date, a blank, the time with
// seconds.
QString generalDateTime(const QDateTime &when);

} // namespace wisplet

#pragma once

#include <QString>

namespace text {

// The most a log-like text box holds, in characters: the server log is emptied past it, the
// client transcript replaced by a short block.
inline constexpr qsizetype TextBoxLimit = 63000;

// The text of a log-like text box (the server log, the client transcript), kept apart from the
// widget so that appending costs the length of the piece, not of the whole text, and so that
// the widget can take the changes of a whole burst in one go, straight from this text.
class TextBuffer
{
public:
    const QString &text() const { return m_text; }
    qsizetype size() const { return m_text.size(); }

    void append(QStringView piece);
    void replace(QStringView text);

    // What changed since the last call: either the whole text was replaced (the range is then
    // the whole text), or pieces were appended (the range is theirs).
    struct Change
    {
        bool replaced = false;
        qsizetype from = 0;
        qsizetype to = 0;
        bool isEmpty() const { return !replaced && from == to; }
    };
    Change takeChange();
    // Whether takeChange() would tell a change.
    bool changed() const { return m_replaced || m_pendingFrom != m_text.size(); }
    // Characters put in since the start, replacements included: how busy the text is.
    qint64 intake() const { return m_intake; }

private:
    QString m_text;
    bool m_replaced = false;
    qsizetype m_pendingFrom = 0;
    qint64 m_intake = 0;
};

} // namespace text

#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace wisplet {

// Tab in the message box: the word before the caret, when it begins one or more nicks of the
// last roster (in any case), becomes the first of them, followed by ": " at the start of the
// message (addressing that user) and by a blank elsewhere. Tab again, with the text and caret
// left as the last completion put them, puts the next match in its place, round and round; with
// a single match it has nothing to complete.
class NickCompletion
{
public:
    struct Edit
    {
        QString text;
        qsizetype caret = 0;
        friend bool operator==(const Edit &, const Edit &) = default;
    };
    static inline const QString AddressSuffix = QStringLiteral(": ");

    // The message box's text and caret; none when there is nothing to complete.
    std::optional<Edit> complete(const QString &text, qsizetype caret, const QStringList &nicks);

private:
    struct Cycle
    {
        Edit shown; // what the last completion left
        qsizetype wordStart = 0;
        QString after; // the text after the completed word
        QStringList matches;
        qsizetype index = 0;
    };
    Edit apply(Cycle &cycle) const;

    std::optional<Cycle> m_cycle;
};

} // namespace wisplet

#include "rosterreader.h"

#include "literals.h"

namespace wisplet {
namespace {

bool allSpaces(QByteArrayView text)
{
    for (const char c : text) {
        if (c != ' ')
            return false;
    }
    return true;
}

// Whether text from `from` on is blanks, one ";", blanks: the end of a roster.
bool isLoneTerminator(QByteArrayView text, qsizetype from, qsizetype semicolon)
{
    if (!allSpaces(text.sliced(from, semicolon - from)))
        return false;
    for (qsizetype i = semicolon + 1; i < text.size(); ++i) {
        if (text[i] != ' ')
            return false; // stops at the first non-blank, so the scans add up to one pass
    }
    return true;
}

} // namespace

QByteArrayList readRoster(QByteArrayView roster)
{
    // The nicks follow the first "_", that is "User_".
    const qsizetype underscore = roster.indexOf('_');
    const QByteArrayView rest = underscore < 0 ? QByteArrayView() : roster.sliced(underscore + 1);

    QByteArrayList entries;
    qsizetype from = 0;
    for (;;) {
        const qsizetype semicolon = rest.indexOf(';', from);
        if (semicolon < 0 || isLoneTerminator(rest, from, semicolon))
            break;
        entries.append(rest.sliced(from, semicolon - from).toByteArray());
        from = semicolon + 1;
    }
    return entries;
}

} // namespace wisplet

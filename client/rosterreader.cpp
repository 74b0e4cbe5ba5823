#include "rosterreader.h"

#include "classify.h"
#include "literals.h"

namespace wisplet {
namespace {

// Whether text from `from` on is spaces, one ";", spaces: the end of a roster. The scan after
// the ";" stops at the first other character, so the scans add up to one pass.
bool isLoneTerminator(QByteArrayView text, qsizetype from, qsizetype semicolon)
{
    if (!protocol::isMadeOfSpaces(text.sliced(from, semicolon - from)))
        return false;
    const qsizetype other = [&] {
        for (qsizetype i = semicolon + 1; i < text.size(); ++i) {
            if (text[i] != ' ')
                return i;
        }
        return text.size();
    }();
    return other == text.size();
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

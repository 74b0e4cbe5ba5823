#include "mention.h"

#include "literals.h"
#include "strangername.h"

#include <algorithm>

namespace wisplet {

namespace {

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

// The text with its control characters gone (a line break, a tab: a space between words),
// cut to `longest` characters at a whole code point.
QString withoutControls(QStringView text, qsizetype longest)
{
    QString kept;
    kept.reserve(std::min(text.size(), longest));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!text::isControlCharacter(u))
            kept += c;
        else if (!kept.isEmpty() && !kept.endsWith(u' ')
                 && (u == u'\r' || u == u'\n' || u == u'\t'))
            kept += u' ';
    }
    kept = kept.trimmed();
    if (kept.size() > longest) {
        qsizetype end = longest - 1;
        if (kept[end - 1].isHighSurrogate())
            --end;
        kept = kept.left(end) + u'\u2026';
    }
    return kept;
}

} // namespace

bool isOwnLine(QByteArrayView text, QByteArrayView nick)
{
    return text.size() >= nick.size() + protocol::ChatSeparator.size() && text.startsWith(nick)
        && text.sliced(nick.size()).startsWith(protocol::ChatSeparator);
}

bool isOwnWelcome(QByteArrayView text, QByteArrayView nick)
{
    using protocol::AnnounceMiddle;
    using protocol::AnnouncePrefix;
    const qsizetype head = AnnouncePrefix.size() + nick.size() + AnnounceMiddle.size();
    if (text.size() <= head || !text.startsWith(AnnouncePrefix)
        || text.sliced(AnnouncePrefix.size(), nick.size()) != nick
        || !text.sliced(AnnouncePrefix.size() + nick.size()).startsWith(AnnounceMiddle))
        return false;
    const QByteArrayView slot = text.sliced(head);
    return std::all_of(slot.begin(), slot.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool namesUser(QStringView line, QStringView nick)
{
    if (nick.isEmpty())
        return false;
    // A nick that begins or ends with a word character must not run on into one there.
    const bool wordStart = isWordCharacter(nick.front());
    const bool wordEnd = isWordCharacter(nick.back());
    // Both folded once, then searched exactly: a search that folds as it goes takes a line of
    // 60,000 characters a millisecond. Folding keeps every character's place.
    const QString foldedLine = line.toString().toCaseFolded();
    const QString foldedNick = nick.toString().toCaseFolded();
    for (qsizetype at = foldedLine.indexOf(foldedNick); at >= 0;
         at = foldedLine.indexOf(foldedNick, at + 1)) {
        const qsizetype after = at + nick.size();
        const bool startFree = !wordStart || at == 0 || !isWordCharacter(line[at - 1]);
        const bool endFree = !wordEnd || after == line.size() || !isWordCharacter(line[after]);
        if (startFree && endFree)
            return true;
    }
    return false;
}

LineNotice noticeOf(QStringView line)
{
    const QString separator = QString::fromLatin1(protocol::ChatSeparator);
    const qsizetype at = line.indexOf(separator);
    if (at <= 0)
        return { QString(), withoutControls(line, NoticeLength) };
    return { withoutControls(line.left(at), NoticeLength),
             withoutControls(line.mid(at + separator.size()), NoticeLength) };
}

} // namespace wisplet

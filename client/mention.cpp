#include "mention.h"

#include "literals.h"
#include "strangername.h"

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

bool namesUser(QStringView line, QStringView nick)
{
    if (nick.isEmpty())
        return false;
    // A nick that begins or ends with a word character must not run on into one there.
    const bool wordStart = isWordCharacter(nick.front());
    const bool wordEnd = isWordCharacter(nick.back());
    for (qsizetype at = line.indexOf(nick, 0, Qt::CaseInsensitive); at >= 0;
         at = line.indexOf(nick, at + 1, Qt::CaseInsensitive)) {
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

#include "logtext.h"

#include <QChar>

namespace relayhall {
namespace {

// Written straight into out, a character at a time: no unit of the text takes more than four
// bytes (an escape, or half a surrogate pair).
void appendEscaped(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + text.size() * 4);
    char *w = out.data() + start;
    static constexpr char Hex[] = "0123456789abcdef";
    const char16_t *units = text.utf16();
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t c = units[i];
        if (c >= 0x20 && c < 0x7f && c != u'\\') {
            *w++ = char(c);
        } else if (c == u'\\' || c == u'\r' || c == u'\n') {
            *w++ = '\\';
            *w++ = c == u'\\' ? '\\' : c == u'\r' ? 'r' : 'n';
        } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            *w++ = '\\';
            *w++ = 'x';
            *w++ = Hex[c >> 4];
            *w++ = Hex[c & 0xf];
        } else if (c < 0x800) {
            *w++ = char(0xc0 | (c >> 6));
            *w++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && i + 1 < count
                   && QChar::isLowSurrogate(units[i + 1])) {
            const char32_t u = QChar::surrogateToUcs4(c, units[++i]);
            *w++ = char(0xf0 | (u >> 18));
            *w++ = char(0x80 | ((u >> 12) & 0x3f));
            *w++ = char(0x80 | ((u >> 6) & 0x3f));
            *w++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isSurrogate(c)) {
            *w++ = '?'; // half a pair, as the toolkit's own encoder writes it
        } else {
            *w++ = char(0xe0 | (c >> 12));
            *w++ = char(0x80 | ((c >> 6) & 0x3f));
            *w++ = char(0x80 | (c & 0x3f));
        }
    }
    out.resize(w - out.constData());
}

} // namespace

LogEntryText logEntryText(QStringView entry)
{
    if (entry.endsWith(u"\r\n"))
        entry.chop(2);
    if (entry.size() <= LongestLogEntry)
        return { entry, 0 };
    qsizetype kept = KeptOfLongLogEntry;
    if (entry[kept - 1].isHighSurrogate() && entry[kept].isLowSurrogate())
        --kept;
    return { entry.first(kept), entry.size() - kept };
}

void appendLogText(QByteArray &out, LogEntryText text)
{
    appendEscaped(out, text.kept);
    if (text.more == 0)
        return;
    out += "\xe2\x80\xa6 ("; // an ellipsis
    out += QByteArray::number(text.more);
    out += " more characters)";
}

} // namespace relayhall

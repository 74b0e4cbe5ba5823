#include "strangername.h"

#include <algorithm>

namespace text {

namespace {

constexpr char16_t FirstStrongIsolate = u'\u2068';
constexpr char16_t PopDirectionalIsolate = u'\u2069';

// The embeddings and overrides (LRE, RLE, PDF, LRO, RLO) and the isolates (LRI, RLI, FSI, PDI).
bool isDirectionalFormat(char32_t c)
{
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The name's first `count` characters, or its last, whole code points only.
QStringView headOf(QStringView name, qsizetype count)
{
    qsizetype end = std::min(count, name.size());
    // A cut between the two halves of a surrogate pair would leave half a character, so the head
    // gives up the first half; tailOf() likewise skips a second half.
    if (end > 0 && end < name.size() && name[end - 1].isHighSurrogate())
        --end;
    return name.left(end);
}

QStringView tailOf(QStringView name, qsizetype count)
{
    qsizetype start = std::max<qsizetype>(0, name.size() - count);
    if (start > 0 && start < name.size() && name[start].isLowSurrogate())
        ++start;
    return name.mid(start);
}

void appendSafely(QString &shown, QStringView part)
{
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part[i];
        if (isControlCharacter(c.unicode()))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (!isDirectionalFormat(c.unicode()))
            shown += c;
    }
}

} // namespace

QString isolatedName(QStringView name, qsizetype longest)
{
    QString shown;
    shown.reserve(std::min(name.size(), longest) + 8);
    shown += QChar(FirstStrongIsolate);
    if (name.size() <= longest) {
        appendSafely(shown, name);
    } else {
        // Leaves room for the ellipsis: with a limit of 20, 9 + 1 + 9 = 19. Escapes are added
        // afterwards and do not count.
        const qsizetype kept = std::max<qsizetype>(1, (longest - 1) / 2);
        appendSafely(shown, headOf(name, kept));
        shown += u'\u2026';
        appendSafely(shown, tailOf(name, kept));
    }
    shown += QChar(PopDirectionalIsolate);
    return shown;
}

} // namespace text

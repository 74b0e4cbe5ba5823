#include "codepage.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace protocol {
namespace {

// 0x80..0x9F; the undefined ones keep their own value.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char encodeOne(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (std::size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == c)
            return char(0x80 + i);
    }
    return '?';
}

// Whether any byte is 0x80 or above, looked at eight at a time.
bool hasHighBytes(const unsigned char *in, qsizetype size)
{
    std::uint64_t seen = 0;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, sizeof word);
        seen |= word;
    }
    for (; i < size; ++i)
        seen |= in[i];
    return (seen & 0x8080808080808080u) != 0;
}

} // namespace

QString decode(QByteArrayView bytes)
{
    QString text;
    decodeInto(text, bytes);
    return text;
}

void decodeInto(QString &text, QByteArrayView bytes)
{
    // Every byte widened by Qt's Latin-1 conversion, which does many at a time, into the
    // text's own buffer; then the few from 0x80 to 0x9F (none in most lines) looked up.
    text.resize(0);
    text.append(QLatin1StringView(bytes.data(), bytes.size()));
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    if (!hasHighBytes(in, size))
        return;
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < size; ++i) {
        if (in[i] >= 0x80 && in[i] < 0xA0)
            out[i] = HighControls[in[i] - 0x80];
    }
}

QByteArray encode(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A character beyond the basic plane is one character, sent as one "?".
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes.append('?');
            ++i;
            continue;
        }
        bytes.append(encodeOne(c.unicode()));
    }
    return bytes;
}

} // namespace protocol

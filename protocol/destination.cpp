/*
 * Converts IPv4 addresses between dotted text and a number whose top byte is the first part.
 */
#include "destination.h"

namespace protocol {

std::optional<quint32> parseIPv4(QStringView dotted)
{
    quint32 value = 0;
    int parts = 0;
    qsizetype i = 0;
    while (parts < 4) {
        int part = 0;
        int digits = 0;
        // Reading at most four digits keeps part from overflowing; "0001" is then refused for its
        // length, while "001" passes as 1.
        while (i < dotted.size() && dotted[i] >= u'0' && dotted[i] <= u'9' && digits < 4) {
            part = part * 10 + (dotted[i].unicode() - u'0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || part > 255)
            return std::nullopt;
        value = (value << 8) | quint32(part);
        ++parts;
        if (parts < 4) {
            if (i >= dotted.size() || dotted[i] != u'.')
                return std::nullopt;
            ++i;
        }
    }
    // Refuses anything after the fourth part, as in "1.2.3.4.5".
    if (i != dotted.size())
        return std::nullopt;
    return value;
}

QString dottedIPv4(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}

} // namespace protocol

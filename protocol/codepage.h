#pragma once

// The 8-bit code page of every datagram: Windows-1252. Every byte 0x00-0xFF decodes to its own
// character (the five bytes Windows-1252 leaves undefined, 0x81 0x8D 0x8F 0x90 0x9D, to the C1
// control characters of the same value), so decode then encode gives back the same bytes.
// A character outside the code page is encoded as "?".

#include <QByteArray>
#include <QString>

namespace protocol {

QString decode(QByteArrayView bytes);
// The same into text, replacing what it held: a text kept for it allocates nothing anew.
void decodeInto(QString &text, QByteArrayView bytes);
QByteArray encode(QStringView text);

} // namespace protocol

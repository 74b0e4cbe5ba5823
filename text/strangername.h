#pragma once

#include <QString>
#include <QStringView>

namespace text {

// A name a stranger chose (a service on the network), made safe to show beside other text:
// - longer than `longest` characters, it is cut in its middle ("…"), so that what follows it
//   stays in sight;
// - control characters (C0, DEL, C1, and the line and paragraph separators) read as visible
//   escapes ("\x1b");
// - bidirectional embeddings, overrides and isolates are dropped, and the whole is isolated
//   (U+2068 … U+2069): its direction cannot reach the text after it.
QString isolatedName(QStringView name, qsizetype longest);

// The characters of a stranger's text that would act on what is shown instead of being shown:
// C0, DEL, C1, and the line and paragraph separators.
inline bool isControlCharacter(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace text

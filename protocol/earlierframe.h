#pragma once

// The frame around the lines a server sends a user who has just joined: the last chat lines said
// before the join, each as it was relayed, between an opening and a closing line. Both are plain
// lines: an old client shows them as text, and neither begins with a command's prefix nor holds
// ": ", so no chat line a server keeps (its sender's nick, then ": ") is ever one of them.
//
//   "--- 3 earlier lines, said from 2027-01-04 09:01:05 to 2027-01-04 09:12:30 (UTC+01:00) ---"
//   "--- 1 earlier line, said at 2027-01-04 09:01:05 (UTC+01:00) ---"
//   ...the lines...
//   "--- End of the 3 earlier lines (check 1a2b3c4d) ---"
//
// The check is the first 8 hex digits of the SHA-256 of the lines' bytes, each followed by its
// size as 4 bytes: a closing line is only good for the very lines it follows.

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <optional>

namespace protocol {

inline constexpr int MostEarlierLines = 50;

// offset: the server's own zone, seconds ahead of UTC, so the times read as its users' clocks do.
QByteArray earlierOpening(int count, const QDateTime &first, const QDateTime &last, int offset);
QByteArray earlierClosing(const QList<QByteArray> &lines);

struct EarlierOpening
{
    int count = 0;
    QDateTime first, last; // with the server's offset from UTC
    friend bool operator==(const EarlierOpening &, const EarlierOpening &) = default;
};
// The opening line read back; none for any other text.
std::optional<EarlierOpening> readEarlierOpening(QByteArrayView text);
// Whether the text is the closing line of exactly these lines.
bool isEarlierClosing(QByteArrayView text, const QList<QByteArray> &lines);

} // namespace protocol

#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace wisplet {

// A line this user sent, as the server relays it back: it begins with their nick and the chat
// separator ("ann: hi" for ann).
bool isOwnLine(QByteArrayView text, QByteArrayView nick);

// The server's welcome of this user's own join: "Connected ann as User#3" for ann.
bool isOwnWelcome(QByteArrayView text, QByteArrayView nick);

// Whether a line names the user: their nick as a word of its own, in any case ("ann" in
// "Ann, lunch?", not in "annette" or "ann_2"). The empty nick names nobody.
bool namesUser(QStringView line, QStringView nick);

// A shown line as a desktop notification tells it: who said it (what stands before the chat
// separator, when there is one) and what, without control characters (a line break reads as a
// space), cut to the length a notification shows.
struct LineNotice
{
    QString from;
    QString said;
    friend bool operator==(const LineNotice &, const LineNotice &) = default;
};
LineNotice noticeOf(QStringView line);

// The most characters of a line that a notification tells.
inline constexpr qsizetype NoticeLength = 300;

} // namespace wisplet

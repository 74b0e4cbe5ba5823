#pragma once

#include <QByteArray>
#include <QStringView>

namespace relayhall {

// The syslog priorities of the log's entries.
enum class LogPriority { Warning = 4, Notice = 5, Info = 6 };

// The longest entry the log writes whole, and what it keeps of a longer one, in characters as
// the log counts them (UTF-16 units, as the log box's own limit): so that the log's cost and
// size do not grow with what users send. The windowed server's log box keeps every entry whole.
inline constexpr qsizetype LongestLogEntry = 4096;
inline constexpr qsizetype KeptOfLongLogEntry = 4000;

// What the headless server's log keeps of one entry:
// - the CR LF that ends a chat line is the line's own end, not shown;
// - an entry still longer than LongestLogEntry is its first KeptOfLongLogEntry characters
//   (one fewer where a surrogate pair would be cut), and the count of the rest.
// Cut as it is queued, so that a long line costs the relay no more than the part written.
struct LogEntryText
{
    QStringView kept;
    qsizetype more = 0; // the characters cut off
};
LogEntryText logEntryText(QStringView entry);

// Appends what the log writes of the kept text, in UTF-8, to what out holds: the text, then
// "… (N more characters)" when some were cut off. Line breaks, backslashes and every other
// control character (C0, DEL and C1) are escaped, as an entry's text comes from strangers:
// nothing in it reaches a terminal as a control.
void appendLogText(QByteArray &out, LogEntryText text);
inline void appendLogText(QByteArray &out, QStringView entry)
{
    appendLogText(out, logEntryText(entry));
}

} // namespace relayhall

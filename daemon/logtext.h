#pragma once

#include <QByteArray>
#include <QStringView>

namespace relayhall {

// The syslog priorities of the log's entries.
enum class LogPriority { Warning = 4, Info = 6 };

// The longest entry the log writes whole, and what it keeps of a longer one, in characters as
// the log counts them (UTF-16 units, as the log box's own limit): so that the log's cost and
// size do not grow with what users send. The windowed server's log box keeps every entry whole.
inline constexpr qsizetype LongestLogEntry = 4096;
inline constexpr qsizetype KeptOfLongLogEntry = 4000;

// Appends what the headless server's log writes of one entry, in UTF-8, to what out holds:
// - the CR LF that ends a chat line is the line's own end, not shown;
// - an entry still longer than LongestLogEntry is its first KeptOfLongLogEntry characters
//   (one fewer where a surrogate pair would be cut) and "… (N more characters)";
// - line breaks, backslashes and every other control character (C0, DEL and C1) are escaped,
//   as an entry's text comes from strangers: nothing in it reaches a terminal as a control.
void appendLogText(QByteArray &out, QStringView entry);

} // namespace relayhall

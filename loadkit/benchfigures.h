#pragma once

// What the peer benchmark computes its figures from, apart from the programs it runs, so that
// each can be checked on canned input: the lines it feeds (over UDP and over IRC), the wake-ups
// of a process's threads, how long a thread is held (its longest turns), when a typed
// character shows on the screen, and what waits in a program's sockets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace loadkit {

// IRC's limit on a message, its line end included.
inline constexpr std::size_t IrcMessageLimit = 512;

// The messages that say `text` on `channel` ("PRIVMSG #c :…\r\n"), each within IRC's limit once
// the server has put the sender's prefix (at most prefixRoom bytes) before it as it relays it: a
// long line goes as several, cut between characters, never inside one of UTF-8's.
std::vector<std::string> ircMessages(std::string_view channel, std::string_view text,
                                     std::size_t prefixRoom);

// The messages an IRC client receives, from the bytes as they come: whole lines, without their
// line ends; a line cut short between reads is kept until its end comes.
class IrcLines
{
public:
    void feed(std::string_view bytes);
    std::vector<std::string> take() { return std::move(m_lines); }

private:
    std::string m_partial;
    std::vector<std::string> m_lines;
};
// Whether a message is a line said on a channel, and the server's answer to a PING otherwise.
bool isChannelLine(std::string_view message);
std::string pongFor(std::string_view message); // empty when it is no PING

// The times a thread was switched (it slept and woke, or was made to give way), as a process's
// /proc/PID/task/TID/status tells them; -1 when the text does not tell them.
long long switchesInStatus(std::string_view status);
// The thread's name as the same text tells it.
std::string threadNameInStatus(std::string_view status);
struct ThreadSwitches
{
    pid_t tid = 0;
    std::string name;
    long long switches = 0;
};
// Every thread of a running process, now.
std::vector<ThreadSwitches> processSwitches(pid_t pid);
long long totalSwitches(const std::vector<ThreadSwitches> &threads);
// The switches between two looks at the same process: a thread's since the first look, all of a
// thread started since; a thread that ended meanwhile is not counted (what it did is gone with
// it), so that a pool's thread that expires never makes the figure smaller.
long long switchesBetween(const std::vector<ThreadSwitches> &before,
                          const std::vector<ThreadSwitches> &after);

// From a probe timer's firings (ms, in order) at a fixed interval: how long the thread was
// held past each interval, as the 99th percentile and the longest.
struct Turns
{
    double p99Ms = 0;
    double longestMs = 0;
    std::size_t firings = 0;
};
Turns turnsFromFirings(const std::vector<double> &firingMs, double intervalMs);

// The resident size a process's /proc/PID/status tells (VmRSS), in kB; -1 when it tells none.
long residentKbInStatus(std::string_view status);
// Of it, the process's own memory (RssAnon: its heap, stacks and copied pages, not the files it
// maps, such as its libraries), in kB; -1 when it tells none.
long anonymousKbInStatus(std::string_view status);

// A socket as the kernel's tables of them tell it (/proc/net/udp, /proc/net/tcp): whether a
// program has bound its port yet, and whether a program keeps up with what it is sent (what
// waits in its socket to be read, what waits to go to it, what found no room and was dropped).
struct SocketRow
{
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    unsigned long long sendQueue = 0, receiveQueue = 0; // bytes
    unsigned long long inode = 0;
    unsigned long long drops = 0; // datagrams; the table of TCP tells none
};
// The rows of such a table's text, its heading and any line it cannot read left out.
std::vector<SocketRow> socketRows(std::string_view table);
// The table of that name ("udp", "tcp") of this process's network, now.
std::vector<SocketRow> socketTable(const char *name);
// Whether some program of this process's network has bound that UDP port.
bool udpPortBound(uint16_t port);
// The inodes of a process's sockets, from its open descriptors.
std::vector<unsigned long long> socketInodes(pid_t pid);

// A key press's character on the screen, read as the display holds it (one pixel a value, row
// by row): the smallest box that holds every pixel two reads of the same area differ in.
struct PixelBox
{
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive; right < left when empty
    bool empty() const { return right < left; }
    int width() const { return empty() ? 0 : right - left + 1; }
    int height() const { return empty() ? 0 : bottom - top + 1; }
};
PixelBox changedBox(const std::vector<uint32_t> &before, const std::vector<uint32_t> &after,
                    int width);
// A caret's blink changes a column or two; a character shown moves the caret by its advance and
// changes more columns than that: whether after shows a character that before did not.
inline constexpr int CaretColumns = 3;
bool characterShown(const std::vector<uint32_t> &before, const std::vector<uint32_t> &after,
                    int width);

// The spread of a sample of times: the median, the 99th percentile (nearest rank) and the
// longest.
struct Spread
{
    double p50 = 0;
    double p99 = 0;
    double longest = 0;
    std::size_t count = 0;
};
Spread spreadOf(std::vector<double> values);

// A row of a summary: figures of rounds (ratios of two programs' figures in the same round, or
// one program's), as their median (of an even count, the upper of the middle two, as everywhere
// in the benches), lowest and highest, and in how many rounds a goal was met (at most the goal).
struct Rounds
{
    double median = 0, lowest = 0, highest = 0;
    int met = 0, count = 0;
};
Rounds roundsOf(const std::vector<double> &figures, double goal);
// The ratio of each round's figures, the rounds with no figure to divide by left out.
std::vector<double> ratiosOf(const std::vector<double> &figures, const std::vector<double> &by);
// "median [lowest..highest]", the house form of a spread in the benches' summaries.
std::string spreadText(const Rounds &rounds, int decimals = 2);

} // namespace loadkit

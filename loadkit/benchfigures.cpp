#include "benchfigures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace loadkit {

namespace {

// The value after "key:" on a line of a status text, or an empty view.
std::string_view field(std::string_view text, std::string_view key)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.size() > key.size() && line.substr(0, key.size()) == key
            && line[key.size()] == ':') {
            std::string_view value = line.substr(key.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            return value;
        }
        at = end + 1;
    }
    return {};
}

long long number(std::string_view text)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return -1;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::vector<std::string> ircMessages(std::string_view channel, std::string_view text,
                                     std::size_t prefixRoom)
{
    const std::string head = "PRIVMSG " + std::string(channel) + " :";
    const std::size_t room = IrcMessageLimit - prefixRoom - head.size() - 2;
    std::vector<std::string> messages;
    while (!text.empty()) {
        std::size_t take = std::min(room, text.size());
        // Not inside a character: back to the start of the one that would be cut.
        if (take < text.size())
            while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
                --take;
        if (take == 0)
            take = std::min(room, text.size()); // no character boundary at all: bytes it is
        messages.push_back(head + std::string(text.substr(0, take)) + "\r\n");
        text.remove_prefix(take);
    }
    return messages;
}

void IrcLines::feed(std::string_view bytes)
{
    m_partial.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = m_partial.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::size_t length = end - start;
        if (length > 0 && m_partial[start + length - 1] == '\r')
            --length;
        if (length > 0)
            m_lines.push_back(m_partial.substr(start, length));
    }
    m_partial.erase(0, start);
}

bool isChannelLine(std::string_view message)
{
    // ":nick!user@host PRIVMSG #channel :text"
    const std::size_t verb = message.find(" PRIVMSG #");
    return !message.empty() && message.front() == ':' && verb != std::string_view::npos
        && message.find(' ') == verb;
}

std::string pongFor(std::string_view message)
{
    if (message.substr(0, 5) != "PING ")
        return {};
    return "PONG " + std::string(message.substr(5)) + "\r\n";
}

long long switchesInStatus(std::string_view status)
{
    const long long voluntary = number(field(status, "voluntary_ctxt_switches"));
    const long long forced = number(field(status, "nonvoluntary_ctxt_switches"));
    return voluntary < 0 || forced < 0 ? -1 : voluntary + forced;
}

std::string threadNameInStatus(std::string_view status)
{
    return std::string(field(status, "Name"));
}

std::vector<ThreadSwitches> processSwitches(pid_t pid)
{
    std::vector<ThreadSwitches> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *const folder = ::opendir(tasks.c_str());
    if (!folder)
        return threads;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string status = readFile(tasks + "/" + entry->d_name + "/status");
        const long long switches = switchesInStatus(status);
        if (switches >= 0)
            threads.push_back(
                { pid_t(std::atol(entry->d_name)), threadNameInStatus(status), switches });
    }
    ::closedir(folder);
    return threads;
}

long long totalSwitches(const std::vector<ThreadSwitches> &threads)
{
    long long total = 0;
    for (const ThreadSwitches &thread : threads)
        total += thread.switches;
    return total;
}

long long switchesBetween(const std::vector<ThreadSwitches> &before,
                          const std::vector<ThreadSwitches> &after)
{
    long long total = 0;
    for (const ThreadSwitches &thread : after) {
        const auto earlier
            = std::find_if(before.begin(), before.end(),
                           [&](const ThreadSwitches &b) { return b.tid == thread.tid; });
        total += thread.switches - (earlier == before.end() ? 0 : earlier->switches);
    }
    return total;
}

Turns turnsFromFirings(const std::vector<double> &firingMs, double intervalMs)
{
    std::vector<double> late;
    for (std::size_t i = 1; i < firingMs.size(); ++i)
        late.push_back(std::max(0.0, firingMs[i] - firingMs[i - 1] - intervalMs));
    if (late.empty())
        return {};
    std::sort(late.begin(), late.end());
    return { late[std::min(late.size() - 1, late.size() * 99 / 100)], late.back(), late.size() };
}

long residentKbInStatus(std::string_view status)
{
    return long(number(field(status, "VmRSS")));
}

long anonymousKbInStatus(std::string_view status)
{
    return long(number(field(status, "RssAnon")));
}

std::vector<SocketRow> socketRows(std::string_view table)
{
    std::vector<SocketRow> rows;
    std::istringstream lines { std::string(table) };
    for (std::string line; std::getline(lines, line);) {
        // "sl: local:port remote:port state tx:rx timer retransmits uid timeout inode ..."; UDP's
        // rows end with their drops, after the reference count and the pointer.
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() < 10 || w[0].empty() || w[0].back() != ':')
            continue;
        const auto hexAfter = [](const std::string &word, char separator, unsigned long long &to) {
            const std::size_t at = word.find(separator);
            if (at == std::string::npos || at + 1 >= word.size())
                return false;
            char *end = nullptr;
            to = std::strtoull(word.c_str() + at + 1, &end, 16);
            return *end == 0;
        };
        const auto hexBefore = [](const std::string &word, char separator, unsigned long long &to) {
            const std::size_t at = word.find(separator);
            if (at == std::string::npos || at == 0)
                return false;
            const std::string digits = word.substr(0, at);
            char *end = nullptr;
            to = std::strtoull(digits.c_str(), &end, 16);
            return *end == 0;
        };
        unsigned long long local = 0, remote = 0, tx = 0, rx = 0;
        if (!hexAfter(w[1], ':', local) || !hexAfter(w[2], ':', remote) || !hexBefore(w[4], ':', tx)
            || !hexAfter(w[4], ':', rx) || local > 0xffff || remote > 0xffff)
            continue;
        SocketRow row;
        row.localPort = uint16_t(local);
        row.remotePort = uint16_t(remote);
        row.sendQueue = tx;
        row.receiveQueue = rx;
        row.inode = std::strtoull(w[9].c_str(), nullptr, 10);
        if (w.size() == 13)
            row.drops = std::strtoull(w[12].c_str(), nullptr, 10);
        rows.push_back(row);
    }
    return rows;
}

std::vector<SocketRow> socketTable(const char *name)
{
    return socketRows(readFile(std::string("/proc/net/") + name));
}

bool udpPortBound(uint16_t port)
{
    const std::vector<SocketRow> table = socketTable("udp");
    return std::any_of(table.begin(), table.end(),
                       [&](const SocketRow &row) { return row.localPort == port; });
}

std::vector<unsigned long long> socketInodes(pid_t pid)
{
    std::vector<unsigned long long> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *const folder = ::opendir(fds.c_str());
    if (!folder)
        return inodes;
    while (const dirent *entry = ::readdir(folder)) {
        char target[64] = {};
        const std::string link = fds + "/" + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0)
            continue;
        // "socket:[12345]"
        const std::string_view text(target);
        if (text.starts_with("socket:[") && text.ends_with("]"))
            inodes.push_back(std::strtoull(target + 8, nullptr, 10));
    }
    ::closedir(folder);
    return inodes;
}

PixelBox changedBox(const std::vector<uint32_t> &before, const std::vector<uint32_t> &after,
                    int width)
{
    PixelBox box;
    if (width <= 0 || before.size() != after.size())
        return box;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (before[i] == after[i])
            continue;
        const int x = int(i % std::size_t(width)), y = int(i / std::size_t(width));
        if (box.empty()) {
            box = { x, y, x, y };
            continue;
        }
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
    }
    return box;
}

bool characterShown(const std::vector<uint32_t> &before, const std::vector<uint32_t> &after,
                    int width)
{
    return changedBox(before, after, width).width() > CaretColumns;
}

Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const std::size_t rank99 = (n * 99 + 99) / 100; // the nearest rank, from 1
    return { values[n / 2], values[rank99 - 1], values.back(), n };
}

Rounds roundsOf(const std::vector<double> &figures, double goal)
{
    Rounds rounds;
    if (figures.empty())
        return rounds;
    std::vector<double> sorted = figures;
    std::sort(sorted.begin(), sorted.end());
    rounds.median = sorted[sorted.size() / 2];
    rounds.lowest = sorted.front();
    rounds.highest = sorted.back();
    rounds.count = int(sorted.size());
    rounds.met = int(
        std::count_if(sorted.begin(), sorted.end(), [&](double figure) { return figure <= goal; }));
    return rounds;
}

std::vector<double> ratiosOf(const std::vector<double> &figures, const std::vector<double> &by)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(figures.size(), by.size()); ++i) {
        if (by[i] > 0 && figures[i] >= 0)
            ratios.push_back(figures[i] / by[i]);
    }
    return ratios;
}

std::string spreadText(const Rounds &rounds, int decimals)
{
    if (rounds.count == 0)
        return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%.*f [%.*f..%.*f]", decimals, rounds.median, decimals,
                  rounds.lowest, decimals, rounds.highest);
    return text;
}

} // namespace loadkit

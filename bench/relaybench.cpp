// Relay throughput, latency and memory, side by side in one run: the real servers (the window,
// with its relay engine and on-screen log, offscreen; and relayhalld) against bare relays of
// socket calls, on loopback. Each relay runs in a session of its own, as a service manager
// starts one; where the kernel groups processes by session for scheduling, it is then scheduled
// apart from the load, which runs in the bench's session. A few rounds with every relay in the
// bench's session, as earlier benches ran them, are printed apart and judge nothing.
//
// Throughput: the highest input rate at which every one of 15 receivers gets every one of
// 25,000 lines (40-100 bytes), in order. Latency, as a user feels it: from the send until the
// last of the 15 receivers has the line, at 1,000 lines/s, in ten trials of 4,000 lines that
// take turns between the server and the bare relays, all running at once, so that the machine's
// moods fall on all of them alike; each trial's ratio to the better bare relay is kept, and the
// ratios are printed as their median and spread; so are the processor time each relay takes per
// line and its threads' switches per line. Line lengths: the same at 16, 512, 8,192 and 60,000
// bytes a line, five rounds of 2,000 lines each. Shared rounds: the same, fewer, while a busy loop
// that the bench starts holds one of the processors the bench may use, as another program on a
// shared machine would; the bare relays' lossless rate is found there, and each round checks each
// server at 0.9 of it. The window's thread: how long it is ever held while a flood of 60,000-byte
// lines saturates the server, and how long the server takes to end after a stop. Client intake: the
// highest rate at which the real client window, joined to a stand-in server that floods it, takes
// in every one of 25,000 lines; a client must never be what loses lines. Memory: peak resident size
// of the programs idle, and of the server after 10,000, 100,000 and 200,000 relayed lines, against
// a bare Qt Widgets window and against a window of the same toolkit parts as the server's with no
// program behind it; offscreen, and on the display DISPLAY names when there is one. Figures are
// printed; nothing is asserted.

#include "benchfigures.h"
#include "udpcrowd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace std::chrono_literals;
using loadkit::Clock;

namespace {

constexpr int Receivers = 15;
constexpr int TrialLines = 25000;
constexpr int SenderId = 99;
constexpr int LatencyTrials = 10;
constexpr int LatencyLines = 4000;
constexpr double LatencyRate = 1000;
constexpr int SharedLatencyTrials = 5;
constexpr int BenchSessionTrials = 4;

// How a child is started: in a session of its own, as a service manager starts a server (and
// so, where the kernel groups processes by session, in a scheduling group of its own), or in
// the bench's session, beside the load kit.
enum class Session { Own, Bench };

class Child
{
public:
    // The child runs on the given Qt platform ("offscreen", or "xcb" on the display that
    // DISPLAY names); a quiet child's diagnostics are discarded.
    // A child whose output is not wanted (a log) writes it to nowhere. Whatever session it is
    // in, it is ended with the bench: a bench stopped by a signal leaves no relay behind.
    Child(const std::string &path, const std::vector<std::string> &args,
          const std::string &platform = "offscreen", bool quiet = false, bool quietOutput = false,
          Session session = Session::Own)
    {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(path.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char **e = environ; *e; ++e) {
            if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                envStrings.emplace_back(*e);
        }
        envStrings.emplace_back("QT_QPA_PLATFORM=" + platform);
        std::vector<char *> envp;
        for (auto &s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only calls that are safe between a fork and an exec: the bench has threads.
            if (session == Session::Own)
                ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            if (quiet || quietOutput) {
                const int nowhere = ::open("/dev/null", O_WRONLY);
                if (quiet)
                    ::dup2(nowhere, 2);
                if (quietOutput)
                    ::dup2(nowhere, 1);
            }
            ::execve(path.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    // Asks the program to stop, so that it can say its last word, and ends it after a second;
    // returns the milliseconds it took to end of itself (-1: it had to be killed).
    double stop()
    {
        if (m_pid <= 0)
            return -1;
        std::fflush(stdout);
        const auto asked = Clock::now();
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            }
            std::this_thread::sleep_for(1ms);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return -1;
    }
    pid_t pid() const { return m_pid; }

    // The processor time all the program's threads have had, in nanoseconds, user and system
    // alike (the scheduler's own count: finer than the clock ticks of /proc/<pid>/stat).
    uint64_t cpuNs() const
    {
        return sumOverThreads("schedstat", [](std::ifstream &schedstat) {
            uint64_t ns = 0;
            return schedstat >> ns ? ns : 0;
        });
    }

    // The times all the program's threads have given up the processor or been made to, so far:
    // a relay woken once a line, and waking nothing else, switches once a line.
    uint64_t switches() const
    {
        return sumOverThreads("status", [](std::ifstream &status) {
            uint64_t total = 0;
            std::string line;
            while (std::getline(status, line)) {
                if (line.find("ctxt_switches:") != std::string::npos)
                    total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
            return total;
        });
    }

    // What `read` makes of the file of that name, summed over all the program's threads.
    template<typename Read>
    uint64_t sumOverThreads(const char *file, Read read) const
    {
        uint64_t total = 0;
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        if (DIR *dir = ::opendir(tasks.c_str())) {
            while (const dirent *entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue;
                std::ifstream stream(tasks + "/" + entry->d_name + "/" + file);
                total += read(stream);
            }
            ::closedir(dir);
        }
        return total;
    }

    // A field of /proc/<pid>/status in kB: VmRSS (now) or VmHWM (peak).
    long memoryKb(const char *field) const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field, 0) == 0)
                return std::atol(line.c_str() + std::strlen(field) + 1);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
};

// A bounded busy loop on one processor that the bench may use, as a program sharing the
// machine would be: a child process in a session of its own, alive until it is destroyed (at
// most ten minutes).
class BusyProcessor
{
public:
    BusyProcessor()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &allowed))
                m_cpu = c;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(m_cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            const auto end = Clock::now() + 10min;
            volatile uint64_t spins = 0;
            while (Clock::now() < end)
                spins = spins + 1;
            std::_Exit(0);
        }
    }
    ~BusyProcessor()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int processor() const { return m_cpu; }

private:
    pid_t m_pid = -1;
    int m_cpu = 0;
};

const Clock::time_point BenchStart = Clock::now();

// Minutes and seconds since the bench started, for the headings: where the time goes.
std::string elapsed()
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - BenchStart);
    char text[32];
    std::snprintf(text, sizeof text, "[%lld:%02lld]", static_cast<long long>(s.count() / 60),
                  static_cast<long long>(s.count() % 60));
    return text;
}

// A port nobody holds, and none handed out before in this run: the relays are all started
// before the first has bound its port, and the system may offer a probe the same port twice.
uint16_t freePort()
{
    static std::set<uint16_t> given;
    for (;;) {
        loadkit::UdpSocket probe;
        if (given.insert(probe.port()).second)
            return probe.port();
    }
}

// Whether a rate holds: a lost line on a shared machine can be another program's hiccup rather
// than the limit of what is measured, so a rate gets a second trial, for everything alike.
bool holds(double rate, const std::function<bool(double)> &trial)
{
    bool lossless = trial(rate);
    const char *verdict = lossless ? "lossless" : "lost lines";
    if (!lossless && trial(rate)) {
        lossless = true;
        verdict = "lossless at the second trial";
    }
    std::printf("    %8.0f lines/s: %s\n", rate, verdict);
    std::fflush(stdout);
    return lossless;
}

// The highest rate, in lines per second, at which the trial stays lossless.
double losslessRate(const std::function<bool(double)> &trial)
{
    double ok = 0, fail = 0, rate = 10000;
    for (;;) {
        if (holds(rate, trial)) {
            ok = rate;
            if (fail > 0 || rate >= 1.6e6)
                break;
            rate *= 2;
        } else {
            fail = rate;
            if (ok > 0 || rate <= 1000)
                break;
            rate /= 2;
        }
    }
    for (int step = 0; step < 4 && ok > 0 && fail > 0; ++step) {
        const double mid = (ok + fail) / 2;
        (holds(mid, trial) ? ok : fail) = mid;
    }
    return ok;
}

// A chat line of the bench's: "u99: #<number> " and 'x' up to its size (at least the number's
// own length). It carries no time, so that a line can be as short as users make theirs: the
// sender keeps each line's time of sending.
std::string numberedLine(uint64_t seq, std::size_t size)
{
    char head[32];
    const int n = std::snprintf(head, sizeof head, "u%d: #%llu ", SenderId,
                                static_cast<unsigned long long>(seq));
    std::string line(head, std::size_t(n));
    if (line.size() < size)
        line.append(size - line.size(), 'x');
    return line;
}

// The number of one of the bench's lines; false for any other datagram.
bool lineNumber(const char *data, std::size_t size, uint64_t &seq)
{
    static constexpr char Head[] = "u99: #";
    static_assert(SenderId == 99);
    constexpr std::size_t HeadSize = sizeof Head - 1;
    if (size <= HeadSize || std::memcmp(data, Head, HeadSize) != 0)
        return false;
    seq = 0;
    std::size_t i = HeadSize;
    for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i)
        seq = seq * 10 + uint64_t(data[i] - '0');
    return i > HeadSize;
}

// The mark that ends a trial, sent after its last line: a relay passes a sender's datagrams on
// in order, so a receiver that has the mark has every line it will ever get. Each trial's mark
// is its own, so that a mark of an earlier trial that comes late ends nothing.
std::string trialEnd(uint64_t trial)
{
    return "u" + std::to_string(SenderId) + ": end of trial " + std::to_string(trial);
}

// The lines of a trial: 40-100 bytes, as chat lines mostly are, or all of one size.
struct LineSizes
{
    std::size_t fixed = 0; // 0: 40-100 bytes
    std::size_t of(int i) const { return fixed ? fixed : 40 + std::size_t(i % 61); }
};

// When each line of a paced run goes: on the beat of the rate, or at a random point of its beat.
// A latency trial's lines go at random points: at an exact 1,000 lines/s they keep one phase
// against any periodic work of the machine (its timer ticks, the host's), which then delays a
// line every beat of its own in one trial and none in the next; at random points every trial
// meets it alike. The points are the same in every trial.
enum class Beat { Exact, Jittered };

// Sends `lines` numbered chat lines to one port at the rate, noting each one's time of sending
// when asked to; returns the rate reached, lower than asked for when the sender cannot keep up.
double sendPaced(const loadkit::UdpSocket &from, uint16_t to, double rate, int lines,
                 LineSizes sizes = {}, std::vector<Clock::time_point> *sentAt = nullptr,
                 Beat beat = Beat::Exact)
{
    const auto start = Clock::now();
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    std::mt19937 points(1);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    std::string line;
    for (int i = 0; i < lines; ++i) {
        const double at = i + (beat == Beat::Jittered ? within(points) : 0.0);
        const auto due = start + std::chrono::duration_cast<Clock::duration>(interval * at);
        line = numberedLine(uint64_t(i), sizes.of(i)); // made before it is due
        while (Clock::now() < due) { }
        const auto now = Clock::now();
        if (sentAt)
            (*sentAt)[std::size_t(i)] = now;
        from.sendTo(to, line);
    }
    return lines / std::chrono::duration<double>(Clock::now() - start).count();
}

struct TrialResult
{
    bool lossless = false;
    uint64_t delivered = 0;
    std::vector<double> latenciesUs; // send to each receipt
    std::vector<double> toAllUs; //     send to the last of the receivers, per line all received
};

// Fifteen joined receivers and one sender without a slot; or, for a server under the room's
// rules, fourteen receivers and a sender that joins as the nick its lines begin with.
class Bench
{
public:
    explicit Bench(uint16_t relayPort, bool senderJoins = false)
        : m_port(relayPort)
        , m_crowd(senderJoins ? Receivers - 1 : Receivers)
        , m_receivers(m_crowd.size())
        , m_senderJoins(senderJoins)
    { }

    bool join()
    {
        // A join sent before the relay has bound its port would be refused and lost.
        const auto deadline = Clock::now() + 5s;
        while (!loadkit::udpPortBound(m_port) && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        bool joined = m_crowd.joinAll(m_port, "r", 5s);
        if (joined && m_senderJoins)
            joined = senderJoined();
        m_crowd.drain(50ms); // the joins' announcements and rosters
        if (!joined)
            std::printf("    the receivers could not join\n");
        return joined;
    }

    TrialResult trial(double rate, int lines, bool keepLatencies, LineSizes sizes = {})
    {
        TrialResult result;
        std::vector<uint64_t> next(m_receivers, 0);
        std::vector<bool> broken(m_receivers, false), ended(m_receivers, false);
        const std::string end = trialEnd(++m_trials);
        int endedCount = 0;
        std::atomic<bool> sendDone = false, received = false;
        std::atomic<Clock::rep> lastArrival = Clock::now().time_since_epoch().count();
        // Each receipt's line and time, set against the times of sending once the trial is over.
        struct Receipt
        {
            uint32_t seq;
            Clock::time_point at;
        };
        std::vector<Receipt> receipts;
        std::vector<Clock::time_point> sentAt;
        if (keepLatencies) {
            receipts.reserve(std::size_t(lines) * m_receivers);
            sentAt.resize(std::size_t(lines));
        }

        std::thread receiver([&] {
            const auto onDatagram
                = [&](int who, const char *data, std::size_t n, Clock::time_point at) {
                      uint64_t seq = 0;
                      if (!lineNumber(data, n, seq)) {
                          if (!ended[std::size_t(who)] && std::string_view(data, n) == end) {
                              ended[std::size_t(who)] = true;
                              ++endedCount;
                              lastArrival = at.time_since_epoch().count();
                          }
                          return;
                      }
                      lastArrival = at.time_since_epoch().count();
                      if (seq != next[std::size_t(who)])
                          broken[std::size_t(who)] = true;
                      next[std::size_t(who)] = seq + 1;
                      ++result.delivered;
                      if (keepLatencies && seq < uint64_t(lines))
                          receipts.push_back({ uint32_t(seq), at });
                  };
            // Over once every receiver has the end mark; a relay that has stopped relaying
            // altogether is given up on after a second without a datagram of the trial's.
            const auto done = [&] {
                if (!sendDone)
                    return false;
                return endedCount == m_receivers
                    || Clock::now() - Clock::time_point(Clock::duration(lastArrival.load())) > 1s;
            };
            m_crowd.receiveUntil(onDatagram, done, std::chrono::seconds(int(lines / rate) + 30));
            received = true;
        });

        sendPaced(m_sender, m_port, rate, lines, sizes, keepLatencies ? &sentAt : nullptr,
                  keepLatencies ? Beat::Jittered : Beat::Exact);
        lastArrival = Clock::now().time_since_epoch().count();
        sendDone = true;
        // The mark again while some receiver lacks it: the relay or a receiver may have had no
        // room for it, as for any line of a trial at the edge of a rate.
        for (int sent = 0; !received; ++sent) {
            if (sent % 50 == 0)
                m_sender.sendTo(m_port, end);
            std::this_thread::sleep_for(1ms);
        }
        receiver.join();
        if (endedCount < m_receivers)
            m_crowd.drain(100ms); // given up on: whatever still comes is no next trial's

        result.lossless = result.delivered == uint64_t(lines) * m_receivers
            && std::none_of(broken.begin(), broken.end(), [](bool b) { return b; });
        if (keepLatencies) {
            std::vector<int> count(std::size_t(lines), 0);
            std::vector<Clock::time_point> lastAt(std::size_t(lines), Clock::time_point {});
            result.latenciesUs.reserve(receipts.size());
            for (const Receipt &r : receipts) {
                result.latenciesUs.push_back(
                    std::chrono::duration<double, std::micro>(r.at - sentAt[r.seq]).count());
                ++count[r.seq];
                lastAt[r.seq] = std::max(lastAt[r.seq], r.at);
            }
            for (std::size_t seq = 0; seq < count.size(); ++seq) {
                if (count[seq] == m_receivers)
                    result.toAllUs.push_back(
                        std::chrono::duration<double, std::micro>(lastAt[seq] - sentAt[seq])
                            .count());
            }
        }
        return result;
    }

    double losslessRate()
    {
        return ::losslessRate(
            [this](double rate) { return trial(rate, TrialLines, false).lossless; });
    }

private:
    // Joins the sender as the nick its lines begin with, and waits for its announcement.
    bool senderJoined()
    {
        const std::string name = "u" + std::to_string(SenderId);
        m_sender.sendTo(m_port, "Connect_" + name);
        const std::string announcement = "Connected " + name + " as User#";
        char buffer[65536];
        for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
            const ssize_t n = ::recv(m_sender.fd(), buffer, sizeof buffer, 0);
            if (n > 0 && std::string_view(buffer, std::size_t(n)).starts_with(announcement))
                return true;
            if (n < 0)
                std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    uint16_t m_port;
    loadkit::Crowd m_crowd;
    int m_receivers;
    bool m_senderJoins;
    loadkit::UdpSocket m_sender;
    uint64_t m_trials = 0;
};

// The real client window joined to a stand-in server: this process, on a plain socket.
class ClientIntake
{
public:
    explicit ClientIntake(const std::string &clientbench)
        : m_client(clientbench, { std::to_string(m_server.port()) })
    { }

    // Waits for the client's join request; false when none came.
    bool join()
    {
        std::string text;
        uint16_t from = 0;
        while (receive(text, from, 15s)) {
            if (text.rfind("Connect_", 0) == 0) {
                m_clientPort = from;
                return true;
            }
        }
        std::printf("    the client did not join\n");
        return false;
    }

    // Floods the client with `lines` lines, then "Close_"; lossless when the client has taken in
    // every one of them by the time it answers the close order.
    bool trial(double rate, int lines)
    {
        m_offered = std::max(m_offered, sendPaced(m_server, m_clientPort, rate, lines));
        m_server.sendTo(m_clientPort, "Close_");
        std::string text;
        uint16_t from = 0;
        while (receive(text, from, std::chrono::seconds(30))) {
            if (text.rfind("count ", 0) == 0) {
                const uint64_t taken = std::strtoull(text.c_str() + 6, nullptr, 10);
                const bool lossless = taken - m_taken == uint64_t(lines) + 1;
                m_taken = taken;
                return lossless;
            }
        }
        return false;
    }

    double losslessRate()
    {
        return ::losslessRate([this](double rate) { return trial(rate, TrialLines); });
    }
    // The highest rate the stand-in really sent at.
    double offered() const { return m_offered; }

private:
    bool receive(std::string &text, uint16_t &from, Clock::duration timeout)
    {
        const auto deadline = Clock::now() + timeout;
        char buffer[65536];
        while (Clock::now() < deadline) {
            sockaddr_in source {};
            socklen_t length = sizeof source;
            const ssize_t n = ::recvfrom(m_server.fd(), buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr *>(&source), &length);
            if (n >= 0) {
                text.assign(buffer, std::size_t(n));
                from = ntohs(source.sin_port);
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    loadkit::UdpSocket m_server;
    Child m_client;
    uint16_t m_clientPort = 0;
    uint64_t m_taken = 0;
    double m_offered = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// A relay under test: its process and its fifteen receivers, alive for the whole run. "{port}"
// in its arguments is its port.
struct Relay
{
    Relay(const std::string &name, const std::string &path, const std::vector<std::string> &args,
          bool bare, Session session, bool senderJoins = false)
        : name(name)
        , bare(bare)
        , port(freePort())
        , process(path, withPort(port, args), "offscreen", false, !bare, session)
        , bench(port, senderJoins)
    { }
    static std::vector<std::string> withPort(uint16_t port, std::vector<std::string> args)
    {
        for (std::string &a : args) {
            if (a == "{port}")
                a = std::to_string(port);
        }
        return args;
    }
    std::string name;
    bool bare;
    uint16_t port;
    Child process;
    Bench bench;
    double rate = 0;
    double sharedRate = 0;
};

struct Latency
{
    double p50 = 0, p99 = 0, p999 = 0; // send to the last of the 15
    double receiptP50 = 0, receiptP99 = 0; // send to each receipt
    double cpuUsPerLine = 0; // the relay's processor time over the trial, per line relayed
    double switchesPerLine = 0; // its threads' switches over the trial, per line relayed
    bool lossless = false;
    int rateHeld = -1; // shared rounds: whether the server held the rate checked (-1: none)
};

// What a round of latency trials sends: so many lines a trial, of these sizes.
struct LatencyLoad
{
    int lines = LatencyLines;
    LineSizes sizes;
};

Latency latencyTrial(Relay &relay, const LatencyLoad &load)
{
    const uint64_t cpuBefore = relay.process.cpuNs();
    const uint64_t switchesBefore = relay.process.switches();
    const TrialResult r = relay.bench.trial(LatencyRate, load.lines, true, load.sizes);
    const double cpuUs = double(relay.process.cpuNs() - cpuBefore) / 1e3;
    const double switches = double(relay.process.switches() - switchesBefore);
    Latency l;
    l.p50 = percentile(r.toAllUs, 0.50);
    l.p99 = percentile(r.toAllUs, 0.99);
    l.p999 = percentile(r.toAllUs, 0.999);
    l.receiptP50 = percentile(r.latenciesUs, 0.50);
    l.receiptP99 = percentile(r.latenciesUs, 0.99);
    l.cpuUsPerLine = cpuUs / load.lines;
    l.switchesPerLine = switches / load.lines;
    l.lossless = r.lossless;
    return l;
}

// Median [lowest..highest] of the values.
std::string spread(std::vector<double> values)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f [%.2f..%.2f]", percentile(values, 0.5), values.front(),
                  values.back());
    return text;
}

// The peak resident size of each program once started and idle, all started at once: each
// peak is its own process's, and the programs are read once every peak has stood still for half
// a second (two seconds at least, as a start takes; ten at most).
std::vector<long> idlePeaksKb(const std::vector<std::string> &paths, const std::string &platform)
{
    std::vector<std::unique_ptr<Child>> programs;
    for (const std::string &path : paths)
        programs.push_back(
            std::make_unique<Child>(path, std::vector<std::string> {}, platform, true));
    const auto start = Clock::now();
    std::vector<long> peaks(programs.size(), -1);
    auto lastChange = start;
    while (Clock::now() - start < 10s) {
        std::this_thread::sleep_for(100ms);
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const long peak = programs[i]->memoryKb("VmHWM");
            if (peak != peaks[i]) {
                peaks[i] = peak;
                lastChange = Clock::now();
            }
        }
        if (Clock::now() - start >= 2s && Clock::now() - lastChange >= 500ms)
            break;
    }
    return peaks;
}

struct Memory
{
    long bare = 0, parts = 0, relayhallIdle = 0, wispletIdle = 0;
    long after10k = 0, after100k = 0, peak100k = 0, after200k = 0;
};

Memory measureMemory(const std::string &platform, const std::string &serverbench,
                     const std::string &barewindow, const std::string &partswindow,
                     const std::string &relayhall, const std::string &wisplet, double serverRate)
{
    Memory m;
    const std::vector<long> idle
        = idlePeaksKb({ barewindow, partswindow, relayhall, wisplet }, platform);
    m.bare = idle[0];
    m.parts = idle[1];
    m.relayhallIdle = idle[2];
    m.wispletIdle = idle[3];
    const uint16_t port = freePort();
    Child relay(serverbench, { std::to_string(port) }, platform, true);
    Bench bench(port);
    bench.join();
    const double rate = std::min(20000.0, std::max(2000.0, serverRate / 2));
    bench.trial(rate, 10000, false);
    m.after10k = relay.memoryKb("VmRSS");
    for (int i = 0; i < 9; ++i)
        bench.trial(rate, 10000, false);
    m.after100k = relay.memoryKb("VmRSS");
    m.peak100k = relay.memoryKb("VmHWM");
    // Another 100,000 lines tell a level that the server settles at from a leak.
    for (int i = 0; i < 10; ++i)
        bench.trial(rate, 10000, false);
    m.after200k = relay.memoryKb("VmRSS");
    return m;
}

// The latency trials, taking turns: the first relay of each round moves on by one, so that no
// relay always follows the same one. Prints each round; returns each relay's trials.
// With a rate to check, each round also tries each real server once at that rate.
std::vector<std::vector<Latency>> latencyRounds(std::vector<std::unique_ptr<Relay>> &relays,
                                                int rounds, double checkRate = 0,
                                                const LatencyLoad &load = {})
{
    std::vector<std::vector<Latency>> trials(relays.size());
    for (int t = 0; t < rounds; ++t) {
        for (std::size_t k = 0; k < relays.size(); ++k) {
            const std::size_t i = (std::size_t(t) + k) % relays.size();
            trials[i].push_back(latencyTrial(*relays[i], load));
        }
        for (std::size_t i = 0; i < relays.size() && checkRate > 0; ++i) {
            if (relays[i]->bare)
                continue;
            std::printf("  %s:", relays[i]->name.c_str());
            trials[i].back().rateHeld = holds(checkRate, [&](double rate) {
                return relays[i]->bench.trial(rate, TrialLines, false).lossless;
            });
        }
        std::printf("  trial %2d", t + 1);
        for (std::size_t i = 0; i < relays.size(); ++i) {
            const Latency &l = trials[i].back();
            std::printf("  | %5.0f %5.0f %6.0f; %4.0f %5.0f; %5.1f%s%s", l.p50, l.p99, l.p999,
                        l.receiptP50, l.receiptP99, l.cpuUsPerLine, l.lossless ? "" : " (lost)",
                        l.rateHeld == 0 ? " (rate lost)" : "");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("  columns: ");
    for (const auto &relay : relays)
        std::printf("| %s ", relay->name.c_str());
    std::printf("\n");
    return trials;
}

// Each real server's figures against the best bare relay's of the same round.
void printRatios(const std::vector<std::unique_ptr<Relay>> &relays,
                 const std::vector<std::vector<Latency>> &trials, double Relay::*rate,
                 double p99Goal, double rateGoal)
{
    const std::size_t rounds = trials[0].size();
    double bestRate = 0;
    for (const auto &relay : relays) {
        if (relay->bare)
            bestRate = std::max(bestRate, (*relay).*rate);
    }
    for (std::size_t r = 0; r < relays.size(); ++r) {
        if (relays[r]->bare)
            continue;
        std::vector<double> p50Ratio, p99Ratio, p999Ratio;
        int p99Met = 0, p999Met = 0;
        for (std::size_t t = 0; t < rounds; ++t) {
            const auto best = [&](double Latency::*field) {
                double b = 1e300;
                for (std::size_t i = 0; i < relays.size(); ++i) {
                    if (relays[i]->bare)
                        b = std::min(b, trials[i][t].*field);
                }
                return b;
            };
            const Latency &s = trials[r][t];
            p50Ratio.push_back(s.p50 / best(&Latency::p50));
            p99Ratio.push_back(s.p99 / best(&Latency::p99));
            p999Ratio.push_back(s.p999 / best(&Latency::p999));
            p99Met += p99Ratio.back() <= p99Goal;
            p999Met += p999Ratio.back() <= 2.0;
        }
        std::printf("%s / best bare relay, to the last of %d at %.0f lines/s, median [min..max] "
                    "of %zu trials:\n",
                    relays[r]->name.c_str(), Receivers, LatencyRate, rounds);
        std::printf("  p50   %s\n", spread(p50Ratio).c_str());
        std::printf("  p99   %s, <= %.1f in %d of %zu trials\n", spread(p99Ratio).c_str(), p99Goal,
                    p99Met, rounds);
        std::printf("  p99.9 %s, <= 2 in %d of %zu trials\n", spread(p999Ratio).c_str(), p999Met,
                    rounds);
        if ((*relays[r]).*rate > 0)
            std::printf("  lossless rate %.2f x (goal >= %.1f)\n",
                        bestRate > 0 ? (*relays[r]).*rate / bestRate : 0.0, rateGoal);
        // Processor time against each bare relay in turn, round by round: against the cheaper
        // of two noisy figures a round at a time, every server would look dearer than it is.
        std::printf("  CPU per line");
        for (std::size_t b = 0; b < relays.size(); ++b) {
            if (!relays[b]->bare)
                continue;
            std::vector<double> cpuRatio;
            for (std::size_t t = 0; t < rounds; ++t)
                cpuRatio.push_back(trials[r][t].cpuUsPerLine / trials[b][t].cpuUsPerLine);
            std::printf(" %s x the %s;", spread(cpuRatio).c_str(), relays[b]->name.c_str());
        }
        std::printf(" (goal <= 1.05)\n");
        int held = 0, checked = 0;
        for (std::size_t t = 0; t < rounds; ++t) {
            if (trials[r][t].rateHeld >= 0) {
                ++checked;
                held += trials[r][t].rateHeld;
            }
        }
        if (checked > 0)
            std::printf("  lossless at %.1f x the best bare relay's rate in %d of %d rounds "
                        "(goal: 4 of 5)\n",
                        rateGoal, held, checked);
    }
    std::printf("  CPU per line, us, median [min..max]:");
    for (std::size_t i = 0; i < relays.size(); ++i) {
        std::vector<double> us;
        for (const Latency &l : trials[i])
            us.push_back(l.cpuUsPerLine);
        std::printf("%s %s %s", i ? ";" : "", relays[i]->name.c_str(), spread(us).c_str());
    }
    std::printf("\n");
    std::printf("  switches per line, all of a relay's threads, median [min..max]:");
    for (std::size_t i = 0; i < relays.size(); ++i) {
        std::vector<double> n;
        for (const Latency &l : trials[i])
            n.push_back(l.switchesPerLine);
        std::printf("%s %s %s", i ? ";" : "", relays[i]->name.c_str(), spread(n).c_str());
    }
    std::printf("\n");
}

// Each bare relay against the other by the same rules: how often the machine's own noise
// alone breaks them, with nothing between the two but chance.
void printBareAgainstBare(const std::vector<std::unique_ptr<Relay>> &relays,
                          const std::vector<std::vector<Latency>> &trials, double p99Goal,
                          const char *indent = "  ")
{
    for (std::size_t r = 0; r < relays.size(); ++r) {
        for (std::size_t b = 0; b < relays.size(); ++b) {
            if (b == r || !relays[r]->bare || !relays[b]->bare)
                continue;
            int p99Met = 0, p999Met = 0;
            std::vector<double> p99Ratio;
            for (std::size_t t = 0; t < trials[r].size(); ++t) {
                p99Ratio.push_back(trials[r][t].p99 / trials[b][t].p99);
                p99Met += p99Ratio.back() <= p99Goal;
                p999Met += trials[r][t].p999 / trials[b][t].p999 <= 2.0;
            }
            std::printf("%s%s / %s: p99 %s, <= %.1f in %d of %zu; p99.9 <= 2 in %d of %zu\n",
                        indent, relays[r]->name.c_str(), relays[b]->name.c_str(),
                        spread(p99Ratio).c_str(), p99Goal, p99Met, trials[r].size(), p999Met,
                        trials[r].size());
        }
    }
}

// How often the machine takes a processor from a busy thread for longer than a relay's work on
// a line: the floor under every latency figure here.
struct Stalls
{
    double perSecondOver20Us = 0;
    double perSecondOver80Us = 0;
};

Stalls measureStalls(std::chrono::milliseconds span)
{
    const auto start = Clock::now();
    auto last = start;
    uint64_t over20 = 0, over80 = 0;
    while (last - start < span) {
        const auto now = Clock::now();
        const auto gap = now - last;
        over20 += gap > 20us;
        over80 += gap > 80us;
        last = now;
    }
    const double seconds = std::chrono::duration<double>(last - start).count();
    return { double(over20) / seconds, double(over80) / seconds };
}

// The line lengths the sweep tries: a word, a paragraph, a pasted page, the longest a datagram
// of the protocol's carries comfortably.
constexpr std::size_t SweepSizes[] = { 16, 512, 8192, 60000 };
constexpr int SweepLines = 2000;
constexpr int SweepRounds = 5;

struct SweepStep
{
    std::size_t size;
    std::vector<std::vector<Latency>> trials;
};

// Latency rounds at each line length in turn: every relay, taking turns, at 1,000 lines/s.
std::vector<SweepStep> lineSweep(std::vector<std::unique_ptr<Relay>> &relays, int rounds)
{
    std::vector<SweepStep> steps;
    for (const std::size_t size : SweepSizes) {
        std::printf("lines of %zu bytes %s\n", size, elapsed().c_str());
        steps.push_back({ size, latencyRounds(relays, rounds, 0, { SweepLines, { size } }) });
    }
    return steps;
}

// Each server's processor time a line against each bare relay in turn, and its p99 against the
// better bare relay of the same round, at each length; then every relay's own figures.
void printSweep(const std::vector<std::unique_ptr<Relay>> &relays,
                const std::vector<SweepStep> &steps, const std::vector<double> &goals)
{
    for (const SweepStep &step : steps) {
        const std::size_t rounds = step.trials[0].size();
        std::printf("  %zu-byte lines, median [min..max] of %zu trials:\n", step.size, rounds);
        for (std::size_t r = 0; r < relays.size(); ++r) {
            if (relays[r]->bare)
                continue;
            std::printf("    %s: CPU per line", relays[r]->name.c_str());
            for (std::size_t b = 0; b < relays.size(); ++b) {
                if (!relays[b]->bare)
                    continue;
                std::vector<double> ratio;
                for (std::size_t t = 0; t < rounds; ++t)
                    ratio.push_back(step.trials[r][t].cpuUsPerLine
                                    / step.trials[b][t].cpuUsPerLine);
                std::printf(" %s x the %s;", spread(ratio).c_str(), relays[b]->name.c_str());
            }
            std::vector<double> p99;
            int met = 0;
            for (std::size_t t = 0; t < rounds; ++t) {
                double best = 1e300;
                for (std::size_t b = 0; b < relays.size(); ++b) {
                    if (relays[b]->bare)
                        best = std::min(best, step.trials[b][t].p99);
                }
                p99.push_back(step.trials[r][t].p99 / best);
                met += p99.back() <= goals[r];
            }
            std::printf(" p99 %s, <= %.1f in %d of %zu trials (goal <= %.1f)\n",
                        spread(p99).c_str(), goals[r], met, rounds, goals[r]);
        }
        std::printf("    the bare relays against each other (not judged):\n");
        printBareAgainstBare(relays, step.trials, 1.2, "      ");
        std::printf("    CPU us per line; p99 us; switches per line:");
        for (std::size_t i = 0; i < relays.size(); ++i) {
            std::vector<double> us, p99;
            for (const Latency &l : step.trials[i]) {
                us.push_back(l.cpuUsPerLine);
                p99.push_back(l.p99);
            }
            std::sort(p99.begin(), p99.end());
            std::vector<double> switches;
            for (const Latency &l : step.trials[i])
                switches.push_back(l.switchesPerLine);
            std::sort(switches.begin(), switches.end());
            std::printf("%s %s %s; %.0f; %.2f switches", i ? ";" : "", relays[i]->name.c_str(),
                        spread(us).c_str(), percentile(p99, 0.5), percentile(switches, 0.5));
        }
        std::printf("\n");
    }
}

// A flood's line of 60,000 bytes after "flood: ": one word, or words of one to thirteen letters,
// which the log box wraps between.
std::string floodLine(bool words)
{
    std::string line;
    for (std::size_t i = 0; line.size() < 60000; ++i)
        line += words ? std::string(1 + i * 7 % 13, char('a' + i % 26)) + ' ' : std::string(1, 'x');
    return "flood: " + line.substr(0, 60000);
}

// The window's thread while 15 users' worth of 60,000-byte lines saturate the server, and the
// time from a stop to the end of the program.
void windowThreadUnderFlood(const std::string &serverbench, bool words)
{
    std::printf("\n== The window's thread under a flood of 60,000-byte lines (%s) %s\n",
                words ? "words" : "one word", elapsed().c_str());
    std::fflush(stdout);
    const uint16_t port = freePort();
    Child server(serverbench, { std::to_string(port), "--held" });
    Bench bench(port);
    if (!bench.join())
        return;
    loadkit::UdpSocket sender;
    const std::string line = floodLine(words);
    const auto end = Clock::now() + 5s;
    uint64_t sent = 0;
    while (Clock::now() < end) {
        if (sender.sendTo(port, line))
            ++sent;
        else
            std::this_thread::sleep_for(50us);
    }
    std::printf("    %llu lines of 60,000 bytes offered in 5 s\n",
                static_cast<unsigned long long>(sent));
    const double stopMs = server.stop();
    std::printf("    from the stop signal to the end of the program: %.0f ms (goal <= 1000)\n",
                stopMs);
}

// relayhalld with every room rule on against the same with none, the sender joined to both so
// that its lines pass the rules, beside a bare relay: what the rules cost a relayed line.
void roomRulesRounds(const std::string &relayhalld, const std::string &rawrelay, int rounds)
{
    std::printf("\n== Room rules: relayhalld with every rule on and with none, the sender joined "
                "%s\n",
                elapsed().c_str());
    std::vector<std::unique_ptr<Relay>> relays;
    relays.push_back(std::make_unique<Relay>("relayhalld, rules off", relayhalld,
                                             std::vector<std::string> { "--port", "{port}" }, false,
                                             Session::Own, true));
    // The flood limit as high as it goes, 2,000 lines a second: checked on every line, and
    // never reached by the trial's 1,000; the catch-up keeping the most lines, each one kept.
    relays.push_back(std::make_unique<Relay>(
        "relayhalld, every rule on", relayhalld,
        std::vector<std::string> { "--port", "{port}", "--members-only", "--names-owned",
                                   "--one-nick", "--flood-limit", "10000", "--catch-up", "50" },
        false, Session::Own, true));
    relays.push_back(std::make_unique<Relay>("bare relay, recvmmsg/sendmmsg", rawrelay,
                                             std::vector<std::string> { "{port}", "mmsg" }, true,
                                             Session::Own, true));
    // The same as the first: how far two runs of one program differ here, the machine's noise.
    relays.push_back(std::make_unique<Relay>("relayhalld, rules off, again", relayhalld,
                                             std::vector<std::string> { "--port", "{port}" }, false,
                                             Session::Own, true));
    for (auto &relay : relays) {
        if (!relay->bench.join())
            return;
    }
    const auto trials = latencyRounds(relays, rounds);
    std::vector<double> cpu[4], ratio, p99Ratio, noise;
    for (std::size_t t = 0; t < trials[0].size(); ++t) {
        for (std::size_t i = 0; i < relays.size(); ++i)
            cpu[i].push_back(trials[i][t].cpuUsPerLine);
        ratio.push_back(trials[1][t].cpuUsPerLine / trials[0][t].cpuUsPerLine);
        p99Ratio.push_back(trials[1][t].p99 / trials[0][t].p99);
        noise.push_back(trials[3][t].cpuUsPerLine / trials[0][t].cpuUsPerLine);
    }
    int lossless = 0;
    for (const Latency &l : trials[1])
        lossless += l.lossless;
    std::printf("CPU us per line: rules off %s; every rule on %s; bare relay %s; rules off again "
                "%s\n",
                spread(cpu[0]).c_str(), spread(cpu[1]).c_str(), spread(cpu[2]).c_str(),
                spread(cpu[3]).c_str());
    std::printf("every rule on / rules off: CPU per line %s (goal: median <= 1.02), p99 %s (not "
                "judged); every rule on lossless in %d of %zu trials\n",
                spread(ratio).c_str(), spread(p99Ratio).c_str(), lossless, trials[1].size());
    std::printf("rules off again / rules off, the machine's noise (not judged): CPU per line %s\n",
                spread(noise).c_str());
}

// Whether the kernel groups processes by session for scheduling.
bool autogroups()
{
    std::ifstream setting("/proc/sys/kernel/sched_autogroup_enabled");
    int on = 0;
    return setting >> on && on != 0;
}

struct RelayPrograms
{
    std::string serverbench, relayhalld, rawrelay;
};

// The two servers and the two bare relays, each started in the session given.
std::vector<std::unique_ptr<Relay>> makeRelays(const RelayPrograms &programs, Session session,
                                               bool serverOnly)
{
    std::vector<std::unique_ptr<Relay>> relays;
    relays.push_back(std::make_unique<Relay>("server window", programs.serverbench,
                                             std::vector<std::string> { "{port}" }, false,
                                             session));
    if (serverOnly)
        return relays;
    relays.push_back(std::make_unique<Relay>("relayhalld", programs.relayhalld,
                                             std::vector<std::string> { "--port", "{port}" }, false,
                                             session));
    relays.push_back(std::make_unique<Relay>("bare relay, recvfrom/sendto", programs.rawrelay,
                                             std::vector<std::string> { "{port}", "simple" }, true,
                                             session));
    relays.push_back(std::make_unique<Relay>("bare relay, recvmmsg/sendmmsg", programs.rawrelay,
                                             std::vector<std::string> { "{port}", "mmsg" }, true,
                                             session));
    return relays;
}

// The sweep's p99 goal for each relay: the window shows every line whole, so it is given more.
std::vector<double> sweepGoals(const std::vector<std::unique_ptr<Relay>> &relays)
{
    std::vector<double> goals;
    for (const auto &relay : relays)
        goals.push_back(relay->name == "relayhalld" ? 1.2 : 1.3);
    return goals;
}

} // namespace

// The operator console's socket under a flood while users chat: a hundred clients that hold a
// connection and say nothing, and one after another garbage, a line of 1 MiB, half a request,
// and a status request answered. relayhalld's latency trials with the flood and without, beside
// a bare relay's in the same rounds (the flood's own processor time falls on both).
struct ControlFlood
{
    explicit ControlFlood(std::string path)
        : m_path(std::move(path))
        , m_thread([this] { run(); })
    { }
    ~ControlFlood()
    {
        m_stop = true;
        m_thread.join();
    }
    std::atomic<bool> on { false };
    std::atomic<uint64_t> served { 0 }, unanswered { 0 };

private:
    int connected() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void run()
    {
        std::vector<int> silent;
        const std::string big(1 << 20, 'x');
        while (!m_stop) {
            if (!on) {
                for (const int fd : silent)
                    ::close(fd);
                silent.clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            while (silent.size() < 100) {
                const int fd = connected();
                if (fd < 0)
                    break;
                silent.push_back(fd);
            }
            for (const std::string *payload : { &Garbage, &big, &HalfRequest, &StatusRequest }) {
                const int fd = connected();
                if (fd < 0)
                    continue;
                ::send(fd, payload->data(), payload->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (payload == &StatusRequest) {
                    pollfd p { fd, POLLIN, 0 };
                    char answer[4096];
                    if (::poll(&p, 1, 2000) > 0 && ::recv(fd, answer, sizeof answer, 0) > 0
                        && std::strstr(answer, "\"status\":0") != nullptr)
                        ++served;
                    else
                        ++unanswered;
                }
                ::close(fd);
            }
        }
        for (const int fd : silent)
            ::close(fd);
    }
    static inline const std::string Garbage = "\x01\xff garbage\n";
    static inline const std::string HalfRequest = "{\"command\":";
    static inline const std::string StatusRequest = "{\"command\":\"status\"}\n";
    const std::string m_path;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

int controlFloodBench(const std::string &relayhalld, const std::string &rawrelay)
{
    char folder[] = "/tmp/relaybench-control-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    Relay daemon("relayhalld", relayhalld, { "--port", "{port}" }, false, Session::Own);
    Relay bare("bare relay, recvmmsg/sendmmsg", rawrelay, { "{port}", "mmsg" }, true, Session::Own);
    if (!daemon.bench.join() || !bare.bench.join())
        return 1;
    ControlFlood flood(std::string(folder) + "/relayhalld-control");
    std::printf("== The control socket flooded while users chat %s\n", elapsed().c_str());
    std::printf("100 silent clients, then garbage, a 1 MiB line, half a request and a status "
                "request, over and over; %d trials of %d lines at %.0f/s each way\n",
                LatencyTrials, LatencyLines, LatencyRate);
    std::vector<double> daemonP99[2], bareP99[2];
    bool lossless = true;
    const LatencyLoad load;
    for (int trial = 0; trial < 2 * LatencyTrials; ++trial) {
        const bool flooded = trial % 2 == 1;
        flood.on = flooded;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Latency d = latencyTrial(daemon, load);
        const Latency b = latencyTrial(bare, load);
        lossless = lossless && d.lossless;
        daemonP99[flooded].push_back(d.p99);
        bareP99[flooded].push_back(b.p99);
    }
    flood.on = false;
    for (const bool flooded : { false, true }) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < daemonP99[flooded].size(); ++i)
            ratios.push_back(daemonP99[flooded][i] / bareP99[flooded][i]);
        std::printf("  %-10s relayhalld p99 %s us, bare relay p99 %s us, ratio %s\n",
                    flooded ? "flooded" : "quiet", spread(daemonP99[flooded]).c_str(),
                    spread(bareP99[flooded]).c_str(), spread(ratios).c_str());
    }
    std::printf("  every line to every user: %s; status requests during the flood: %" PRIu64
                " answered, %" PRIu64 " not\n",
                lossless ? "yes" : "NO", flood.served.load(), flood.unanswered.load());
    ::unsetenv("XDG_RUNTIME_DIR");
    return lossless && flood.unanswered == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc < 9) {
        std::fprintf(
            stderr,
            "usage: relaybench serverbench clientbench rawrelay barewindow partswindow "
            "Relayhall Wisplet relayhalld [--server-only | --latency-only | --window-only | "
            "--control-only | --sweep-only | --rules-only | --no-memory] [--no-sweep] "
            "[--no-rules] [--quiet-rounds=N] [--line-bytes=N]\n");
        return 2;
    }
    const std::string serverbench = argv[1], clientbench = argv[2], rawrelay = argv[3],
                      barewindow = argv[4], partswindow = argv[5], relayhall = argv[6],
                      wisplet = argv[7], relayhalld = argv[8];

    const std::string only = argc > 9 ? argv[9] : "";
    bool noMemory = false, noSweep = false, noRules = false;
    int quietRounds = LatencyTrials;
    LatencyLoad quietLoad;
    for (int i = 9; i < argc; ++i) {
        const std::string a = argv[i];
        noMemory = noMemory || a == "--no-memory";
        noSweep = noSweep || a == "--no-sweep";
        noRules = noRules || a == "--no-rules";
        if (a.rfind("--quiet-rounds=", 0) == 0)
            quietRounds = std::max(1, std::atoi(a.c_str() + 15));
        if (a.rfind("--line-bytes=", 0) == 0)
            quietLoad.sizes.fixed = std::size_t(std::max(16, std::atoi(a.c_str() + 13)));
    }
    if (only == "--window-only") {
        windowThreadUnderFlood(serverbench, false);
        windowThreadUnderFlood(serverbench, true);
        return 0;
    }
    if (only == "--rules-only") {
        roomRulesRounds(relayhalld, rawrelay, quietRounds);
        return 0;
    }
    if (only == "--control-only")
        return controlFloodBench(relayhalld, rawrelay);
    std::printf("== Relay throughput and latency (15 receivers, loopback) %s\n", elapsed().c_str());
    std::printf("each relay in a session of its own, as a service manager starts one%s; the load "
                "kit in the bench's session\n",
                autogroups()
                    ? " (so, with the kernel's autogroups on, in a scheduling group of its "
                      "own)"
                    : "");
    const bool serverOnly = only == "--server-only", latencyOnly = only == "--latency-only",
               sweepOnly = only == "--sweep-only";
    std::vector<std::unique_ptr<Relay>> relays
        = makeRelays({ serverbench, relayhalld, rawrelay }, Session::Own, serverOnly);
    for (auto &relay : relays) {
        if (!relay->bench.join())
            return 1;
    }
    if (sweepOnly) {
        const auto sweep = lineSweep(relays, SweepRounds);
        std::printf("Line lengths (goals: CPU per line and p99 <= 1.3 x each bare relay for the "
                    "server window, <= 1.2 x for relayhalld):\n");
        printSweep(relays, sweep, sweepGoals(relays));
        return 0;
    }
    for (auto &relay : relays) {
        if (latencyOnly)
            break;
        std::printf("%s: lossless rate\n", relay->name.c_str());
        relay->rate = relay->bench.losslessRate();
    }
    Relay &server = *relays[0];
    const double serverRate = server.rate;

    double clientRate = 0;
    if (!latencyOnly) {
        std::printf("client intake (chat window, transcript on screen) %s\n", elapsed().c_str());
        ClientIntake intake(clientbench);
        if (intake.join()) {
            const double lossless = intake.losslessRate();
            clientRate = std::min(lossless, intake.offered());
        }
        std::printf("    the stand-in sent at most %.0f lines/s%s\n", intake.offered(),
                    clientRate >= intake.offered() ? ": the client kept up with all it was sent"
                                                   : "");
        std::printf("client intake %.0f lines/s, server relay %.0f lines/s: client / server %.2f "
                    "(goal >= 1)\n",
                    clientRate, server.rate, server.rate > 0 ? clientRate / server.rate : 0.0);
    }
    if (serverOnly)
        return 0;

    std::printf("\nlatency at %.0f lines/s, send to the last of %d receivers, us "
                "(p50 / p99 / p99.9; per receipt p50 / p99; the relay's CPU us per line) %s\n",
                LatencyRate, Receivers, elapsed().c_str());
    const Stalls stalls = measureStalls(3s);
    std::printf("a busy thread of the bench's lost its processor for over 20 us %.0f times a "
                "second, over 80 us %.0f times (3 s)\n",
                stalls.perSecondOver20Us, stalls.perSecondOver80Us);
    const auto trials = latencyRounds(relays, quietRounds, 0, quietLoad);

    // The arrangement of earlier benches: every relay started from the bench, in its session and
    // so in the load kit's scheduling group, beside its busy sender.
    std::vector<std::vector<Latency>> together;
    std::vector<std::unique_ptr<Relay>> inBenchSession;
    if (!latencyOnly && !noSweep) {
        std::printf("\nlatency, every relay in the bench's session %s\n", elapsed().c_str());
        inBenchSession = makeRelays({ serverbench, relayhalld, rawrelay }, Session::Bench, false);
        for (auto &relay : inBenchSession) {
            if (!relay->bench.join())
                return 1;
        }
        together = latencyRounds(inBenchSession, BenchSessionTrials);
        for (auto &relay : inBenchSession)
            relay->process.stop();
    }

    std::vector<std::vector<Latency>> shared;
    {
        BusyProcessor busy;
        std::printf("\n== Shared rounds: a busy loop holds processor %d %s\n", busy.processor(),
                    elapsed().c_str());
        for (auto &relay : relays) {
            if (latencyOnly || !relay->bare)
                continue;
            std::printf("%s: lossless rate, shared\n", relay->name.c_str());
            relay->sharedRate = relay->bench.losslessRate();
        }
        // Each round also checks the servers at the rate asked of them beside the busy loop.
        double bareRate = 0;
        for (const auto &relay : relays) {
            if (relay->bare)
                bareRate = std::max(bareRate, relay->sharedRate);
        }
        std::printf("latency, shared%s %s\n",
                    bareRate > 0 ? ", and each server at 0.9 x the best bare relay's rate" : "",
                    elapsed().c_str());
        shared = latencyRounds(relays, SharedLatencyTrials, 0.9 * bareRate);
    }

    std::vector<SweepStep> sweep;
    if (!latencyOnly && !noSweep) {
        std::printf("\n== Line lengths: latency at %.0f lines/s, %d lines a trial %s\n",
                    LatencyRate, SweepLines, elapsed().c_str());
        sweep = lineSweep(relays, SweepRounds);
    }

    std::printf("\n%-34s %14s %14s\n", "", "lossless/s", "shared");
    std::printf("(a server's shared figure: the rounds it was lossless in at 0.9 x the best bare "
                "relay's shared rate)\n");
    for (std::size_t r = 0; r < relays.size(); ++r) {
        int held = 0;
        for (const Latency &l : shared[r])
            held += l.rateHeld > 0;
        if (relays[r]->bare || latencyOnly)
            std::printf("%-34s %14.0f %14.0f\n", relays[r]->name.c_str(), relays[r]->rate,
                        relays[r]->sharedRate);
        else
            std::printf("%-34s %14.0f %8d of %zu\n", relays[r]->name.c_str(), relays[r]->rate, held,
                        shared[r].size());
    }
    std::printf("%-34s %14.0f\n", "client intake", clientRate);
    std::printf("Quiet rounds (goals: p99 <= 1.3 in 9 of 10, p99.9 <= 2, rate >= 1.0, CPU per "
                "line <= 1.05):\n");
    printRatios(relays, trials, &Relay::rate, 1.3, 1.0);
    std::printf("Quiet rounds, each bare relay against the other by the same rules (the "
                "machine's noise alone; not judged):\n");
    printBareAgainstBare(relays, trials, 1.3);
    std::printf("Shared rounds (goals: p99 <= 1.5, p99.9 <= 2 in 4 of 5, rate >= 0.9 in 4 of "
                "5):\n");
    printRatios(relays, shared, &Relay::sharedRate, 1.5, 0.9);
    if (!together.empty()) {
        std::printf("Quiet rounds, every relay in the bench's session beside the load kit, as "
                    "earlier benches ran them (not judged):\n");
        printRatios(inBenchSession, together, &Relay::rate, 1.3, 1.0);
    }
    if (!sweep.empty()) {
        std::printf("Line lengths (goals: CPU per line and p99 <= 1.3 x each bare relay for the "
                    "server window, <= 1.2 x for relayhalld):\n");
        printSweep(relays, sweep, sweepGoals(relays));
    }
    std::printf("client intake / server lossless rate %.2f (goal >= 1)\n",
                server.rate > 0 ? clientRate / server.rate : 0.0);
    relays.clear();
    inBenchSession.clear();
    if (!latencyOnly && !noRules)
        roomRulesRounds(relayhalld, rawrelay, quietRounds);
    windowThreadUnderFlood(serverbench, false);
    windowThreadUnderFlood(serverbench, true);
    if (latencyOnly || noMemory)
        return 0;

    // Offscreen, and on a display when there is one (the bench command starts a virtual one):
    // that is how people run the programs, and a real platform loads more at start-up (its
    // theme, the fonts), the bare window included.
    std::vector<std::pair<std::string, Memory>> memory;
    std::printf("\n== Memory %s\n", elapsed().c_str());
    std::fflush(stdout);
    memory.emplace_back("offscreen",
                        measureMemory("offscreen", serverbench, barewindow, partswindow, relayhall,
                                      wisplet, serverRate));
    if (const char *display = std::getenv("DISPLAY"); display && *display) {
        memory.emplace_back(std::string("display ") + display,
                            measureMemory("xcb", serverbench, barewindow, partswindow, relayhall,
                                          wisplet, serverRate));
    }
    std::printf("%-46s", "peak resident size, kB");
    for (const auto &[platform, m] : memory)
        std::printf("  %-20s", platform.c_str());
    std::printf("\n");
    const auto row = [&](const char *label, long Memory::*field, bool ratio, const char *goal) {
        std::printf("%-46s", label);
        for (const auto &[platform, m] : memory) {
            const long kb = m.*field;
            if (ratio && m.bare > 0)
                std::printf("  %8ld  %5.2f x    ", kb, double(kb) / double(m.bare));
            else
                std::printf("  %8ld            ", kb);
        }
        std::printf("%s\n", goal);
    };
    row("bare Qt Widgets window, idle", &Memory::bare, false, "");
    row("the same parts as the server window, idle", &Memory::parts, true, "(toolkit floor)");
    row("Relayhall, idle", &Memory::relayhallIdle, true, "(goal <= 1.3 x)");
    row("Wisplet, idle", &Memory::wispletIdle, true, "(goal <= 1.3 x)");
    const auto growth
        = [&](const char *label, long Memory::*from, long Memory::*to, const char *goal) {
              std::printf("%-46s", label);
              for (const auto &[platform, m] : memory)
                  std::printf("  %+8ld            ", m.*to - m.*from);
              std::printf("%s\n", goal);
          };
    row("server, resident after 10,000 lines to 15", &Memory::after10k, false, "");
    row("server, resident after 100,000 lines to 15", &Memory::after100k, false, "");
    growth("  growth from 10,000 to 100,000 lines", &Memory::after10k, &Memory::after100k,
           "(goal: none)");
    row("server, resident after 200,000 lines to 15", &Memory::after200k, false, "");
    growth("  growth from 100,000 to 200,000 lines", &Memory::after100k, &Memory::after200k, "");
    row("server, peak after 100,000 lines", &Memory::peak100k, true, "(goal <= 1.3 x)");
    std::printf("done %s\n", elapsed().c_str());
    return 0;
}

// The programs beside what users would pick instead, and asleep when nobody talks, in one run.
//   peerbench <relayhalld> <serverbench> <clientbench> <wisplet> [--day-lines=N] [--day-rate=N]
//             [--rounds=N] [--servers-only] [--clients-only] [--keys-only] [--cpu-only]
//             [--day-only]
// Servers idle: relayhalld and the server window (offscreen), each with 15 silent users, on a
// private system bus of the bench's own and with no bus at all, in rounds that sample them all
// at once: every thread's switches (each a wake-up) per second. They are started first and
// measured once settled, beside the clients' idle rows (idle beside idle), or alone.
// Clients: Wisplet (the chat window, joined to relayhalld) beside HexChat (joined to ngircd),
// both on one virtual display, each started in a session of its own, each in a room of 15 (the
// others plain sockets), fed the same lines by one speaker each; a 1,000-byte line goes over
// IRC as several messages (IRC's 512-byte limit) and counts as one line. Rows: processor time per
// line shown at 10, 100 and 1,000 lines/s and 40 and 1,000 bytes; idle wake-ups with the window
// in the background and focused (after the caret's rest); the time from the start to the first
// window shown (Wisplet's setup dialog, HexChat's window with no server joined); the time from a
// key press to its character on the screen while 1,000 lines a second arrive; the resident size
// after a day of 100-byte lines (1,000,000 at 10,000 a second unless told; and on the way, to
// show it is flat), with what waited in the clients' sockets, to show both kept up. Run as root,
// the bench runs both clients as an ordinary user (nobody), as a user runs them. relayhalld
// beside ngircd: processor time per line relayed to the room, on the clients' lines at 1,000 a
// second. Rounds take turns between the programs; ratios are of figures from the same round, and
// the run ends with a summary of them all. Tools that are missing (Debian's hexchat, ngircd, xvfb,
// xdotool, dbus) are named and their rows skipped. Figures are printed; nothing is asserted.

#include "benchfigures.h"
#include "udpcrowd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if PEERBENCH_X11
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#endif

using namespace std::chrono_literals;
using loadkit::Clock;

namespace {

const auto benchStart = Clock::now();

// Minutes and seconds since the bench began, as the relay bench tells them: where the time goes.
void heading(const std::string &text)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - benchStart);
    std::printf("\n== %s [%lld:%02lld]\n", text.c_str(), static_cast<long long>(s.count() / 60),
                static_cast<long long>(s.count() % 60));
    std::fflush(stdout);
}

// The summary at the end: every row of the run, as the relay bench sums up its own, each a
// median [lowest..highest] of its rounds' figures (for two programs, the ratio of their figures
// in the same round), and against its goal, in how many rounds it was met.
struct SummaryRow
{
    std::string label;
    std::vector<double> figures;
    double goal = 0; // met at most at it; 0: not judged
    std::string rounds = "rounds"; // what a figure is of
    std::string note = {};
};
std::vector<std::pair<std::string, std::vector<SummaryRow>>> summary;
const std::string IdleSection
    = "Both servers idle, 15 silent users each: every thread's wake-ups a "
      "second";
const std::string HexChatSection = "Wisplet / HexChat, the figures of the same round";
const std::string WispletSection = "Wisplet";
const std::string NgircdSection
    = "relayhalld / ngircd, CPU per line relayed to the room, for the record (over UDP a datagram "
      "to each user a line; TCP lets ngircd hand a user several lines in one write)";

void summarize(const std::string &section, SummaryRow row)
{
    auto at = std::find_if(summary.begin(), summary.end(),
                           [&](const auto &s) { return s.first == section; });
    if (at == summary.end())
        at = summary.insert(summary.end(), { section, {} });
    at->second.push_back(std::move(row));
}

void printSummary()
{
    if (summary.empty())
        return;
    heading("Summary of the programs beside their peers");
    std::stable_sort(summary.begin(), summary.end(), [](const auto &a, const auto &b) {
        const auto rank = [](const std::string &section) {
            return section == IdleSection   ? 0
                : section == HexChatSection ? 1
                : section == WispletSection ? 2
                                            : 3;
        };
        return rank(a.first) < rank(b.first);
    });
    for (const auto &[section, rows] : summary) {
        std::printf("%s:\n", section.c_str());
        for (const SummaryRow &row : rows) {
            const loadkit::Rounds r = loadkit::roundsOf(row.figures, row.goal);
            std::printf("  %-58s %s", row.label.c_str(), loadkit::spreadText(r).c_str());
            if (row.goal > 0)
                std::printf(", <= %g in %d of %d %s (goal <= %g)", row.goal, r.met, r.count,
                            row.rounds.c_str(), row.goal);
            else
                std::printf(" of %d %s (not judged)", r.count, row.rounds.c_str());
            if (!row.note.empty())
                std::printf("; %s", row.note.c_str());
            std::printf("\n");
        }
    }
}

std::string found(const std::string &name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    std::stringstream parts(path);
    for (std::string folder; std::getline(parts, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The ordinary user the clients run as when the bench runs as root: a desktop program is not
// run as root, and HexChat's first window would then be its warning about it.
struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
    bool used() const { return uid != 0; }
};
Account clientAccount;

// A program in a session of its own, ended with the object; as the clients' account if asked.
class Child
{
public:
    Child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
          bool asClient = false)
    {
        m_started = Clock::now();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            if (asClient && clientAccount.used()
                && (::setgroups(0, nullptr) != 0 || ::setgid(clientAccount.gid) != 0
                    || ::setuid(clientAccount.uid) != 0))
                ::_exit(126);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // ends with the bench, however it ends
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            for (const auto &[key, value] : env)
                ::setenv(key.c_str(), value.c_str(), 1);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 300 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t pid() const { return m_pid; }
    Clock::time_point started() const { return m_started; }
    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
    Clock::time_point m_started;
};

// Processor time of each thread of a process, from the scheduler's own count in nanoseconds, so
// that a row of a few hundred lines is not lost in the clock ticks of /proc/PID/stat.
class CpuLook
{
public:
    explicit CpuLook(pid_t pid)
    {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const loadkit::ThreadSwitches &thread : loadkit::processSwitches(pid)) {
            std::ifstream in(tasks + "/" + std::to_string(thread.tid) + "/schedstat");
            double ns = 0;
            if (in >> ns)
                m_ns[thread.tid] = ns;
        }
    }
    // The time since an earlier look, in ms: a thread's since then, a new one's in full (one that
    // ended meanwhile is gone with what it did: a feed's threads live through it).
    double msSince(const CpuLook &earlier) const
    {
        double ns = 0;
        for (const auto &[tid, run] : m_ns) {
            const auto before = earlier.m_ns.find(tid);
            ns += run - (before == earlier.m_ns.end() ? 0 : before->second);
        }
        return ns / 1e6;
    }

private:
    std::map<pid_t, double> m_ns;
};

std::string statusOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

long rssKb(pid_t pid)
{
    return loadkit::residentKbInStatus(statusOf(pid));
}

uint16_t freePort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool waitFor(const std::function<bool()> &ready, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (!ready()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string tempFolder()
{
    char name[] = "/tmp/peerbench-XXXXXX";
    return ::mkdtemp(name) ? name : "";
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// A command's output, its status ignored.
std::string output(const std::string &command)
{
    std::string text;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

std::string numbered(const char *prefix, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", prefix, n);
    return text;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Wake-ups per second of each process over the same span.
std::vector<double> wakeupRates(const std::vector<pid_t> &pids, std::chrono::seconds span)
{
    std::vector<std::vector<loadkit::ThreadSwitches>> before;
    for (const pid_t pid : pids)
        before.push_back(loadkit::processSwitches(pid));
    std::this_thread::sleep_for(span);
    std::vector<double> rates;
    for (std::size_t i = 0; i < pids.size(); ++i)
        rates.push_back(
            double(loadkit::switchesBetween(before[i], loadkit::processSwitches(pids[i])))
            / double(span.count()));
    return rates;
}

// ---- Servers idle

std::string busConfig(const std::string &socket)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        + socket
        + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
          "<allow send_destination=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
}

// Both servers, each with 15 silent users, on a private system bus of the bench's own and with
// no bus at all. They are started first and measured once settled: beside the clients' idle rows
// when those run (idle beside idle: neither side's wake-ups move for the other's), else alone.
class IdleServers
{
public:
    IdleServers(const std::string &relayhalld, const std::string &serverbench,
                const std::string &folder)
    {
        const std::string dbus = found("dbus-daemon");
        const std::string socket = folder + "/bus/system_bus_socket";
        ::mkdir((folder + "/bus").c_str(), 0700);
        writeFile(folder + "/bus.conf", busConfig(socket));
        if (dbus.empty()) {
            m_notes.push_back(
                "missing: dbus-daemon (Debian's dbus): the rows with a bus are skipped");
        } else {
            m_bus = std::make_unique<Child>(std::vector<std::string> {
                dbus, "--nofork", "--config-file=" + folder + "/bus.conf" });
            if (!waitFor([&] { return ::access(socket.c_str(), F_OK) == 0; }, 5s))
                m_bus.reset();
        }
        for (const bool withBus : { false, true }) {
            if (withBus && !m_bus)
                continue;
            const std::map<std::string, std::string> env {
                { "DBUS_SYSTEM_BUS_ADDRESS",
                  "unix:path=" + (withBus ? socket : folder + "/nobus/system_bus_socket") },
                { "QT_QPA_PLATFORM", "offscreen" }
            };
            const std::string where = withBus ? ", a system bus" : ", no bus";
            for (const bool window : { false, true }) {
                const uint16_t port = freePort(SOCK_DGRAM);
                Server server;
                server.name = (window ? "the server window" : "relayhalld") + where;
                server.child = std::make_unique<Child>(
                    window
                        ? std::vector<std::string> { serverbench, std::to_string(port),
                                                     "--system-bus" }
                        : std::vector<std::string> { relayhalld, "--port", std::to_string(port) },
                    env);
                server.users = std::make_unique<loadkit::Crowd>(15);
                // A join sent before the server has bound its port would be refused and lost.
                waitFor([&] { return loadkit::udpPortBound(port); }, 5s);
                if (!server.users->joinAll(port, "idle", 10s)) {
                    m_notes.push_back(server.name + ": the users could not join");
                    continue;
                }
                m_servers.push_back(std::move(server));
            }
        }
        m_joined = Clock::now();
    }

    // Past the start and the joins, and past the toolkit's pooled threads of the window's first
    // paint, which end after 30 idle seconds: what is left is what an idle day costs.
    void settle() const { std::this_thread::sleep_until(m_joined + 32s); }

    // A round: every server's wake-ups over the same span, looked at in turns of order.
    void round(std::chrono::seconds span)
    {
        if (m_servers.empty())
            return;
        std::vector<pid_t> pids;
        for (const Server &server : m_servers)
            pids.push_back(server.child->pid());
        const bool reversed = m_servers.front().rates.size() % 2 == 1;
        if (reversed)
            std::reverse(pids.begin(), pids.end());
        std::vector<double> rates = wakeupRates(pids, span);
        if (reversed)
            std::reverse(rates.begin(), rates.end());
        for (std::size_t i = 0; i < m_servers.size(); ++i)
            m_servers[i].rates.push_back(rates[i]);
        m_span = span;
    }
    bool measured() const { return m_span.count() > 0; }
    bool any() const { return !m_servers.empty(); }

    // The servers end; their figures stay for the report.
    void stop()
    {
        for (Server &server : m_servers) {
            server.child.reset();
            server.users.reset();
        }
        m_bus.reset();
    }

    void report(const std::string &where) const
    {
        heading("Both servers idle: 15 silent users each, with a private system bus and without "
                "one"
                + where);
        for (const std::string &note : m_notes)
            std::printf("    %s\n", note.c_str());
        for (const Server &server : m_servers) {
            std::printf("    %-40s %5.2f wake-ups/s, all threads (median of %zu rounds of %lld s; "
                        "goal <= 0.25)\n",
                        server.name.c_str(), median(server.rates), server.rates.size(),
                        static_cast<long long>(m_span.count()));
            summarize(IdleSection, { server.name, server.rates, 0.25 });
        }
    }

private:
    struct Server
    {
        std::string name;
        std::unique_ptr<Child> child;
        std::unique_ptr<loadkit::Crowd> users;
        std::vector<double> rates;
    };
    std::unique_ptr<Child> m_bus;
    std::vector<Server> m_servers;
    std::vector<std::string> m_notes;
    Clock::time_point m_joined;
    std::chrono::seconds m_span { 0 };
};

// ---- Clients

// A room of 15 on each server: the speaker, 13 silent sockets and the client under test.
class IrcUser
{
public:
    IrcUser(uint16_t port, const std::string &nick)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        send("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\nJOIN #bench\r\n");
        m_ok = true;
    }
    ~IrcUser() { ::close(m_fd); }
    bool ok() const { return m_ok; }
    int fd() const { return m_fd; }
    void send(const std::string &text) const
    {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::send(m_fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += std::size_t(n);
        }
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// Reads (and answers the PINGs of) every IRC user, so that no queue fills at the server.
class IrcDrain
{
public:
    explicit IrcDrain(const std::vector<std::unique_ptr<IrcUser>> &users)
        : m_thread([this, &users] { run(users); })
    { }
    ~IrcDrain()
    {
        m_stop = true;
        m_thread.join();
    }
    // Whether some user was told the nick joined the channel.
    bool sawJoinOf(const std::string &nick) const
    {
        return m_joined.load() && nick == m_watchedNick;
    }
    void watchJoin(const std::string &nick) { m_watchedNick = nick; }
    // Whether the watched nick has left since it joined: ngircd drops a client whose lines back
    // up beyond its buffer ("Write buffer overflow"), and a client that fell that far behind has
    // not been shown the rest of a feed.
    bool sawQuitOfWatched() const { return m_quit.load(); }

private:
    void run(const std::vector<std::unique_ptr<IrcUser>> &users)
    {
        std::vector<loadkit::IrcLines> lines(users.size());
        std::vector<pollfd> fds;
        for (const auto &user : users)
            fds.push_back({ user->fd(), POLLIN, 0 });
        char buffer[65536];
        while (!m_stop) {
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0)
                    continue;
                lines[i].feed(std::string_view(buffer, std::size_t(n)));
                for (const std::string &line : lines[i].take()) {
                    if (const std::string pong = loadkit::pongFor(line); !pong.empty())
                        users[i]->send(pong);
                    else if (!m_watchedNick.empty() && line.starts_with(":" + m_watchedNick + "!")
                             && line.find(" JOIN ") != std::string::npos)
                        m_joined = true;
                    else if (m_joined && line.starts_with(":" + m_watchedNick + "!")
                             && (line.find(" QUIT") != std::string::npos
                                 || line.find(" PART ") != std::string::npos))
                        m_quit = true;
                }
            }
        }
    }
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_joined { false }, m_quit { false };
    std::string m_watchedNick;
    std::thread m_thread;
};

std::string xdotool(const std::string &display, const std::string &args)
{
    return output("DISPLAY=" + display + " xdotool " + args + " 2>/dev/null");
}

std::string firstWord(const std::string &text)
{
    std::stringstream words(text);
    std::string word;
    words >> word;
    return word;
}

#if PEERBENCH_X11
// The virtual display as a user's eyes and fingers: keys pressed through the X server's test
// extension (as xdotool presses them, without a program's start before each), pixels read back
// as the server holds them (no compositor: what is on the screen). The same for both programs.
class Screen
{
public:
    explicit Screen(const std::string &name)
    {
        m_display = ::XOpenDisplay(name.c_str());
        m_xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (m_xtst)
            m_fakeKey = reinterpret_cast<FakeKey>(::dlsym(m_xtst, "XTestFakeKeyEvent"));
    }
    ~Screen()
    {
        if (m_display)
            ::XCloseDisplay(m_display);
        if (m_xtst)
            ::dlclose(m_xtst);
    }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;
    bool ok() const { return m_display && m_fakeKey; }

    void key(const char *name)
    {
        const KeyCode code = ::XKeysymToKeycode(m_display, ::XStringToKeysym(name));
        m_fakeKey(m_display, code, True, 0);
        m_fakeKey(m_display, code, False, 0);
        ::XFlush(m_display);
    }
    // A window's area on the screen.
    loadkit::PixelBox windowBox(unsigned long window)
    {
        XWindowAttributes attributes {};
        int x = 0, y = 0;
        Window child = 0;
        if (!::XGetWindowAttributes(m_display, window, &attributes)
            || !::XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x,
                                        &y, &child))
            return {};
        return { std::max(0, x), std::max(0, y),
                 std::min(x + attributes.width, DisplayWidth(m_display, 0)) - 1,
                 std::min(y + attributes.height, DisplayHeight(m_display, 0)) - 1 };
    }
    std::vector<uint32_t> read(const loadkit::PixelBox &box)
    {
        std::vector<uint32_t> pixels;
        XImage *image = ::XGetImage(m_display, DefaultRootWindow(m_display), box.left, box.top,
                                    unsigned(box.width()), unsigned(box.height()), AllPlanes,
                                    ZPixmap);
        if (!image)
            return pixels;
        pixels.reserve(std::size_t(box.width() * box.height()));
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x)
                pixels.push_back(uint32_t(XGetPixel(image, x, y)));
        XDestroyImage(image);
        return pixels;
    }

private:
    using FakeKey = int (*)(Display *, unsigned int, int, unsigned long);
    Display *m_display = nullptr;
    void *m_xtst = nullptr;
    FakeKey m_fakeKey = nullptr;
};
#endif

#if PEERBENCH_X11
// When a program's first window is mapped, read from the X server's own notice of the map as it
// comes (the virtual display has no window manager: a top-level window is the root's child),
// the program known by the process the window names as its own. Polling for the window instead
// would see it only at the next poll, a step as long as the starts it measures.
class MapWatch
{
public:
    explicit MapWatch(const std::string &name)
        : m_display(::XOpenDisplay(name.c_str()))
    {
        if (!m_display)
            return;
        // A window gone before its process could be asked of is no fault of the bench's.
        ::XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        m_pidAtom = ::XInternAtom(m_display, "_NET_WM_PID", False);
        ::XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        ::XSync(m_display, True);
    }
    ~MapWatch()
    {
        if (m_display)
            ::XCloseDisplay(m_display);
    }
    MapWatch(const MapWatch &) = delete;
    MapWatch &operator=(const MapWatch &) = delete;
    bool ok() const { return m_display != nullptr; }

    // The moment a window of the process was mapped; nothing if none was within the time.
    std::optional<Clock::time_point> firstMapOf(pid_t pid, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        for (;;) {
            while (::XPending(m_display) > 0) {
                XEvent event;
                ::XNextEvent(m_display, &event);
                if (event.type == MapNotify && pidOf(event.xmap.window) == pid)
                    return Clock::now();
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd fd { ConnectionNumber(m_display), POLLIN, 0 };
            ::poll(&fd, 1, int(left.count()));
        }
    }

private:
    long pidOf(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        long pid = -1;
        if (::XGetWindowProperty(m_display, window, m_pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                 &format, &count, &after, &data)
                == Success
            && data && format == 32 && count == 1)
            pid = *reinterpret_cast<const long *>(data);
        if (data)
            ::XFree(data);
        return pid;
    }

    Display *m_display = nullptr;
    Atom m_pidAtom = 0;
};
#endif

struct Peers
{
    std::string xvfb, hexchat, ngircd, xdotool;
    bool all() const
    {
        return !xvfb.empty() && !hexchat.empty() && !ngircd.empty() && !xdotool.empty();
    }
};

class ClientRoom
{
public:
    ClientRoom(const Peers &peers, const std::string &relayhalld, const std::string &clientbench,
               const std::string &wisplet, const std::string &folder)
        : m_peers(peers)
        , m_clientbench(clientbench)
        , m_wispletProgram(wisplet)
        , m_folder(folder)
    {
        for (int n = 90; n < 200 && m_display.empty(); ++n)
            if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0)
                m_display = numbered(":", n);
        m_x = std::make_unique<Child>(std::vector<std::string> {
            peers.xvfb, m_display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp" });
        waitFor(
            [&] { return ::access(("/tmp/.X11-unix/X" + m_display.substr(1)).c_str(), F_OK) == 0; },
            5s);
#if PEERBENCH_X11
        m_maps = std::make_unique<MapWatch>(m_display);
#endif
        m_udpPort = freePort(SOCK_DGRAM);
        m_relay = std::make_unique<Child>(
            std::vector<std::string> { relayhalld, "--port", std::to_string(m_udpPort) },
            std::map<std::string, std::string> {
                { "DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder + "/nobus/s" } });
        m_ircPort = freePort(SOCK_STREAM);
        ::mkdir((folder + "/hexchat").c_str(), 0700);
        ::mkdir((folder + "/home").c_str(), 0700);
        ::mkdir((folder + "/home/run").c_str(), 0700);
        writeFile(folder + "/hexchat/hexchat.conf",
                  "version = 2.16.1\nirc_nick1 = hexbench\nirc_nick2 = hexbench_\nirc_nick3 = "
                  "hexbench__\nirc_user_name = hexbench\nirc_real_name = hexbench\n"
                  "gui_slist_skip = 1\ngui_join_dialog = 0\ngui_tray = 0\ngui_quit_dialog = 0\n");
        writeFile(folder + "/hexchat/servlist.conf",
                  "v=2.16.1\n\nN=bench\nE=UTF-8 (Unicode)\nF=11\nD=0\nJ=#bench\nS=127.0.0.1/"
                      + std::to_string(m_ircPort) + "\n\n");
        if (clientAccount.used()) {
            ::chmod(folder.c_str(), 0711);
            for (const char *path : { "/hexchat", "/hexchat/hexchat.conf", "/hexchat/servlist.conf",
                                      "/home", "/home/run" })
                if (::chown((folder + path).c_str(), clientAccount.uid, clientAccount.gid) != 0)
                    std::printf("    %s could not be given to the clients' user\n", path);
        }
        // ngircd as the clients' user too: started as root, it would take another user itself,
        // and a program that changes its user is no longer ended with the bench.
        writeFile(folder + "/ngircd.conf",
                  "[Global]\nName = bench.irc\nInfo = bench\nListen = 127.0.0.1\nPorts = "
                      + std::to_string(m_ircPort) + "\nPidFile = " + folder
                      + "/home/run/ngircd.pid\nMotdPhrase = bench\n[Limits]\nMaxConnections = "
                        "100\nMaxConnectionsIP = 100\nPingTimeout = 600\nPongTimeout = 600\n"
                        "MaxPenaltyTime = 0\n[Options]\nPAM = no\nDNS = no\nIdent = no\n"
                        "RequireAuthPing = no\n[Channel]\nName = #bench\n");
        m_irc = std::make_unique<Child>(
            std::vector<std::string> { peers.ngircd, "-n", "-f", folder + "/ngircd.conf" },
            std::map<std::string, std::string> {}, true);
        // Joins sent before a server listens would be lost.
        waitFor([&] { return loadkit::udpPortBound(m_udpPort); }, 5s);
        waitFor(
            [&] {
                const std::vector<loadkit::SocketRow> tcp = loadkit::socketTable("tcp");
                return std::any_of(tcp.begin(), tcp.end(), [&](const loadkit::SocketRow &row) {
                    return row.localPort == m_ircPort && row.remotePort == 0;
                });
            },
            5s);
        m_udpUsers = std::make_unique<loadkit::Crowd>(14);
        m_udpUsers->joinAll(m_udpPort, "u", 10s);
        for (int i = 0; i < 14; ++i)
            m_ircUsers.push_back(std::make_unique<IrcUser>(m_ircPort, numbered("i", i)));
        m_drain = std::make_unique<IrcDrain>(m_ircUsers);
        m_udpDrain = std::thread([this] {
            while (!m_stop)
                m_udpUsers->drain(50ms);
        });
    }
    ~ClientRoom()
    {
        m_stop = true;
        if (m_udpDrain.joinable())
            m_udpDrain.join();
    }

    bool startWisplet()
    {
        m_wisplet = std::make_unique<Child>(
            std::vector<std::string> { m_clientbench, std::to_string(m_udpPort) },
            clientEnv({ { "QT_QPA_PLATFORM", "xcb" } }), true);
        return waitFor(
            [&] {
                return !xdotool(m_display, "search --onlyvisible --name 'Client - bench'").empty();
            },
            15s);
    }
    bool startHexChat()
    {
        m_drain->watchJoin("hexbench");
        m_hexchat = std::make_unique<Child>(
            std::vector<std::string> { m_peers.hexchat, "-d", m_folder + "/hexchat", "-n" },
            clientEnv({}), true);
        // Run as root (no ordinary user found), HexChat first asks to be told it should not be.
        return waitFor(
            [&] {
                if (m_drain->sawJoinOf("hexbench"))
                    return true;
                if (::geteuid() == 0 && !clientAccount.used())
                    xdotool(m_display,
                            "search --onlyvisible --class Hexchat windowfocus --sync key Return");
                return false;
            },
            20s);
    }
    // The time from the start to the first window shown, in ms.
    double firstWindowMs(bool wisplet)
    {
        auto child = std::make_unique<Child>(
            wisplet ? std::vector<std::string> { m_wispletProgram }
                    : std::vector<std::string> { m_peers.hexchat, "-d", m_folder + "/hexchat", "-n",
                                                 "-a" },
            clientEnv({ { "QT_QPA_PLATFORM", "xcb" } }), true);
#if PEERBENCH_X11
        if (m_maps && m_maps->ok()) {
            const std::optional<Clock::time_point> mapped = m_maps->firstMapOf(child->pid(), 20s);
            if (!mapped)
                return -1;
            return std::chrono::duration<double, std::milli>(*mapped - child->started()).count();
        }
#endif
        const std::string search = "search --onlyvisible --pid " + std::to_string(child->pid());
        if (!waitFor([&] { return !xdotool(m_display, search).empty(); }, 20s))
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - child->started()).count();
    }
    std::string window(bool wisplet) const
    {
        return firstWord(xdotool(m_display,
                                 wisplet ? "search --onlyvisible --name 'Client - bench'"
                                         : "search --onlyvisible --name '#bench - HexChat'"));
    }
    void focus(bool wisplet)
    {
        const std::string id = window(wisplet);
        if (!id.empty())
            xdotool(m_display, "windowfocus --sync " + id);
    }
    const std::string &display() const { return m_display; }

    // What waits to be read by each client, in bytes (for HexChat, in its socket and in ngircd's
    // socket to it), and the datagrams Wisplet's socket had no room for: whether both keep up.
    struct Backlog
    {
        unsigned long long wisplet = 0, hexchat = 0, wispletDropped = 0;
    };
    Backlog backlog() const
    {
        Backlog b;
        const auto in
            = [](const std::vector<unsigned long long> &inodes, unsigned long long inode) {
                  return std::find(inodes.begin(), inodes.end(), inode) != inodes.end();
              };
        const std::vector<unsigned long long> w = loadkit::socketInodes(wisplet()),
                                              h = loadkit::socketInodes(hexchat());
        for (const loadkit::SocketRow &row : loadkit::socketTable("udp")) {
            if (in(w, row.inode)) {
                b.wisplet += row.receiveQueue;
                b.wispletDropped += row.drops;
            }
        }
        const std::vector<loadkit::SocketRow> tcp = loadkit::socketTable("tcp");
        for (const loadkit::SocketRow &row : tcp) {
            if (!in(h, row.inode) || row.remotePort != m_ircPort)
                continue;
            b.hexchat += row.receiveQueue;
            for (const loadkit::SocketRow &server : tcp) {
                if (server.localPort == m_ircPort && server.remotePort == row.localPort)
                    b.hexchat += server.sendQueue;
            }
        }
        return b;
    }
    bool hexchatLeft() const { return m_drain->sawQuitOfWatched(); }

    pid_t wisplet() const { return m_wisplet->pid(); }
    pid_t hexchat() const { return m_hexchat->pid(); }
    pid_t relay() const { return m_relay->pid(); }
    pid_t ircd() const { return m_irc->pid(); }

    // Sends count lines of size bytes at rate lines/s to both rooms, or to one; returns the rate
    // reached.
    double feed(int count, std::size_t size, double rate, bool toUdp = true, bool toIrc = true)
    {
        const auto beat = std::chrono::duration<double>(1.0 / rate);
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start
                                          + std::chrono::duration_cast<Clock::duration>(beat * i));
            const std::string line = loadkit::makeLine(0, uint64_t(i), Clock::now(), size);
            const std::string text = line.substr(line.find(": ") + 2);
            if (i % 2 == 0) {
                if (toUdp)
                    m_udpUsers->member(0).sendTo(m_udpPort, line);
                if (toIrc)
                    sayIrc(text);
            } else {
                if (toIrc)
                    sayIrc(text);
                if (toUdp)
                    m_udpUsers->member(0).sendTo(m_udpPort, line);
            }
        }
        return count / std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    std::map<std::string, std::string> clientEnv(std::map<std::string, std::string> env) const
    {
        env["DISPLAY"] = m_display;
        env["HOME"] = m_folder + "/home";
        env["XDG_RUNTIME_DIR"] = m_folder + "/home/run";
        return env;
    }
    void sayIrc(const std::string &text)
    {
        // ":i0!~i0@127.0.0.1 " before each as relayed: room for a longer host than that.
        for (const std::string &message : loadkit::ircMessages("#bench", text, 96))
            m_ircUsers[0]->send(message);
    }

    Peers m_peers;
    std::string m_clientbench, m_wispletProgram, m_folder, m_display;
    uint16_t m_udpPort = 0, m_ircPort = 0;
    std::unique_ptr<Child> m_x, m_relay, m_irc, m_wisplet, m_hexchat;
#if PEERBENCH_X11
    std::unique_ptr<MapWatch> m_maps; // closed before the display ends, being declared after it
#endif
    std::unique_ptr<loadkit::Crowd> m_udpUsers;
    std::vector<std::unique_ptr<IrcUser>> m_ircUsers;
    std::unique_ptr<IrcDrain> m_drain;
    std::atomic<bool> m_stop { false };
    std::thread m_udpDrain;
};

void ratioRow(const char *label, double wisplet, double hexchat, const char *unit, const char *goal)
{
    std::printf("    %-46s Wisplet %9.3f  HexChat %9.3f %-8s ratio %5.2f x  %s\n", label, wisplet,
                hexchat, unit, hexchat > 0 ? wisplet / hexchat : 0.0, goal);
}

#if PEERBENCH_X11
// The times from key presses to their characters on the screen in one program's message box while
// lines arrive at 1,000 a second (to both programs): each press of m is timed until the pixels of
// the box show it (more columns changed than a caret's blink changes), then taken back with
// BackSpace, and the next comes 10 to 40 ms after the box is as it was.
std::vector<double> keyTimes(ClientRoom &room, Screen &screen, bool wisplet, int lines)
{
    const std::string id = room.window(wisplet);
    if (id.empty())
        return {};
    room.focus(wisplet);
    std::this_thread::sleep_for(300ms);
    // Where the character lands: what one key press changes in the quiet window.
    const loadkit::PixelBox window = screen.windowBox(std::stoul(id));
    if (window.empty())
        return {};
    const std::vector<uint32_t> quiet = screen.read(window);
    screen.key("m");
    std::this_thread::sleep_for(400ms);
    const loadkit::PixelBox typed = loadkit::changedBox(quiet, screen.read(window), window.width());
    screen.key("BackSpace");
    std::this_thread::sleep_for(400ms);
    if (typed.width() <= loadkit::CaretColumns)
        return {};
    const loadkit::PixelBox area { window.left + std::max(0, typed.left - 2),
                                   window.top + std::max(0, typed.top - 2),
                                   window.left + std::min(window.width() - 1, typed.right + 2),
                                   window.top + std::min(window.height() - 1, typed.bottom + 2) };
    const std::vector<uint32_t> empty = screen.read(area);

    std::atomic<bool> fed { false };
    std::thread feeder([&] {
        room.feed(lines, 40, 1000);
        fed = true;
    });
    std::this_thread::sleep_for(300ms); // the flood under way
    std::mt19937 random(50);
    std::vector<double> times;
    const auto shows = [&](bool character) {
        const auto start = Clock::now();
        while (Clock::now() - start < 1s) {
            if (loadkit::characterShown(empty, screen.read(area), area.width()) == character)
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::this_thread::sleep_for(250us);
        }
        return 1000.0; // not within a second: counted as a second
    };
    while (!fed) {
        screen.key("m");
        times.push_back(shows(true));
        screen.key("BackSpace");
        shows(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 31));
    }
    feeder.join();
    return times;
}
#endif

void keyPresses(ClientRoom &room, int rounds)
{
#if PEERBENCH_X11
    Screen screen(room.display());
    if (!screen.ok()) {
        std::printf("    key press to its character: skipped (no X test extension: libxtst6)\n");
        return;
    }
    std::vector<double> w, h, wRound, hRound; // every press; each round's p99
    for (int round = 0; round < rounds; ++round) {
        const bool wispletFirst = round % 2 == 0;
        for (const bool wisplet : { wispletFirst, !wispletFirst }) {
            const std::vector<double> times = keyTimes(room, screen, wisplet, 10000);
            (wisplet ? w : h).insert((wisplet ? w : h).end(), times.begin(), times.end());
            (wisplet ? wRound : hRound)
                .push_back(times.empty() ? -1 : loadkit::spreadOf(times).p99);
        }
    }
    if (w.empty() || h.empty()) {
        std::printf("    key press to its character: a message box's character was not found on "
                    "the screen\n");
        return;
    }
    const loadkit::Spread ws = loadkit::spreadOf(w), hs = loadkit::spreadOf(h);
    ratioRow("key press to its character at 1000 lines/s, p50", ws.p50, hs.p50, "ms", "");
    ratioRow("key press to its character at 1000 lines/s, p99", ws.p99, hs.p99, "ms",
             "(goal: Wisplet <= 16 ms)");
    std::printf("    (%zu and %zu presses, the longest %.1f and %.1f ms; read from the screen's "
                "pixels every 0.25 ms)\n",
                ws.count, hs.count, ws.longest, hs.longest);
    summarize(WispletSection, { "key press to its character at 1000 lines/s, p99 ms", wRound, 16 });
    summarize(
        HexChatSection,
        { "key press to its character at 1000 lines/s, p99", loadkit::ratiosOf(wRound, hRound) });
#else
    (void)room;
    (void)rounds;
    std::printf("    key press to its character: skipped (built without Xlib's headers)\n");
#endif
}

// Waits until none of the processes has had a millisecond of processor time for a quarter of a
// second: they have shown all they were sent (within ten seconds).
void waitStill(const std::vector<pid_t> &pids)
{
    const auto looks = [&] {
        std::vector<CpuLook> all;
        for (const pid_t pid : pids)
            all.emplace_back(pid);
        return all;
    };
    const auto deadline = Clock::now() + 10s;
    for (std::vector<CpuLook> before = looks(); Clock::now() < deadline;) {
        std::this_thread::sleep_for(250ms);
        std::vector<CpuLook> now = looks();
        bool still = true;
        for (std::size_t i = 0; i < pids.size(); ++i)
            still = still && now[i].msSince(before[i]) < 1;
        if (still)
            return;
        before = std::move(now);
    }
}

// What is measured with both clients joined and their rooms quiet: processor time per line (and
// relayhalld's and ngircd's on the same lines), key presses and idle wake-ups, beside which the
// idle servers are measured when they are given.
void startedRows(ClientRoom &room, int rounds, bool keysOnly, bool cpuOnly, IdleServers *idle)
{
    if (keysOnly) {
        keyPresses(room, rounds);
        return;
    }

    // Processor time per line shown, in turns of the order the lines go.
    struct Rate
    {
        double rate;
        int lines;
    };
    const std::vector<Rate> rates { { 10, 100 }, { 100, 400 }, { 1000, 3000 } };
    // relayhalld's and ngircd's time on the same lines as the clients' at 1,000 a second: the
    // rooms hold 15 each, the client among them.
    std::map<std::size_t, std::pair<std::vector<double>, std::vector<double>>> servers;
    for (const std::size_t size : { std::size_t(40), std::size_t(1000) }) {
        for (const Rate &rate : rates) {
            std::vector<double> w, h;
            for (int round = 0; round < rounds; ++round) {
                const CpuLook w0(room.wisplet()), h0(room.hexchat()), r0(room.relay()),
                    n0(room.ircd());
                room.feed(rate.lines, size, rate.rate);
                waitStill({ room.wisplet(), room.hexchat() }); // both show the last lines
                w.push_back(CpuLook(room.wisplet()).msSince(w0) / rate.lines);
                h.push_back(CpuLook(room.hexchat()).msSince(h0) / rate.lines);
                if (rate.rate == 1000) {
                    servers[size].first.push_back(CpuLook(room.relay()).msSince(r0) / rate.lines);
                    servers[size].second.push_back(CpuLook(room.ircd()).msSince(n0) / rate.lines);
                }
            }
            char label[80];
            std::snprintf(label, sizeof label, "CPU per line, %4zu bytes at %4.0f lines/s", size,
                          rate.rate);
            ratioRow(label, median(w), median(h), "ms", "(goal <= 0.5 x)");
            summarize(HexChatSection, { label, loadkit::ratiosOf(w, h), 0.5 });
        }
    }
    std::printf("    relayhalld beside ngircd on the same lines, for the record:\n");
    for (const auto &[size, figures] : servers) {
        const auto &[r, n] = figures;
        std::printf("    CPU per line, %4zu bytes at 1000 lines/s: relayhalld %.4f ms, ngircd %.4f "
                    "ms, ratio %.2f x\n",
                    size, median(r), median(n), median(n) > 0 ? median(r) / median(n) : 0.0);
        summarize(
            NgircdSection,
            { std::to_string(size) + "-byte lines at 1000 lines/s", loadkit::ratiosOf(r, n) });
    }
    std::printf("    (a UDP relay sends one datagram to each user for every line, as the protocol "
                "has it; TCP lets ngircd hand a user several lines in one write)\n");

    if (cpuOnly)
        return;
    keyPresses(room, rounds);

    // Idle, nobody talking: each focused in turn, the other in the background; measured once the
    // caret has come to rest. The idle servers' rounds of 20 s run meanwhile, within these.
    std::thread serverRounds;
    if (idle) {
        idle->settle();
        serverRounds = std::thread([idle, rounds] {
            for (int round = 0; round < 2 * rounds; ++round)
                idle->round(20s);
        });
    }
    std::vector<double> wFocused, hFocused, wBack, hBack;
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool wispletFocused = round % 2 == 0;
        room.focus(wispletFocused);
        std::this_thread::sleep_for(12s);
        const std::vector<double> r = wakeupRates({ room.wisplet(), room.hexchat() }, 10s);
        (wispletFocused ? wFocused : wBack).push_back(r[0]);
        (wispletFocused ? hBack : hFocused).push_back(r[1]);
    }
    if (serverRounds.joinable()) {
        serverRounds.join();
        idle->stop();
    }
    ratioRow("idle wake-ups/s, the window in the background", median(wBack), median(hBack), "/s",
             "(goal: Wisplet <= 0.5)");
    ratioRow("idle wake-ups/s, the window focused", median(wFocused), median(hFocused), "/s",
             "(goal <= 1.0 x)");
    summarize(WispletSection, { "idle wake-ups/s, the window in the background", wBack, 0.5 });
    summarize(
        HexChatSection,
        { "idle wake-ups/s, the window focused", loadkit::ratiosOf(wFocused, hFocused), 1.0 });
}

// The day: 100-byte lines at a steady pace that both clients keep up with (the socket tables
// show whether they did: what waited to be read on the way, what found no room), in quarters,
// with the resident size after each once both have shown what they were sent.
void day(ClientRoom &room, int dayLines, double rate)
{
    std::printf("    a day of %d lines of 100 bytes at %.0f lines/s, resident size on the way:\n",
                dayLines, rate);
    const ClientRoom::Backlog before = room.backlog();
    ClientRoom::Backlog most;
    std::atomic<bool> fed { false };
    std::thread watch([&] {
        while (!fed) {
            const ClientRoom::Backlog b = room.backlog();
            most.wisplet = std::max(most.wisplet, b.wisplet);
            most.hexchat = std::max(most.hexchat, b.hexchat);
            std::this_thread::sleep_for(250ms);
        }
    });
    const int steps = 4;
    double wispletFirst = 0, wispletLast = 0, hexchatLast = 0, reached = rate;
    for (int step = 1; step <= steps; ++step) {
        reached = std::min(reached, room.feed(dayLines / steps, 100, rate));
        // Both have shown what they were sent once nothing waits for them and their processor
        // time stands still.
        for (CpuLook w(room.wisplet()), h(room.hexchat());;) {
            std::this_thread::sleep_for(1s);
            const CpuLook w2(room.wisplet()), h2(room.hexchat());
            const ClientRoom::Backlog b = room.backlog();
            if (w2.msSince(w) < 30 && h2.msSince(h) < 30 && b.wisplet == 0 && b.hexchat == 0)
                break;
            w = w2;
            h = h2;
        }
        char label[80];
        std::snprintf(label, sizeof label, "resident size after %d lines", dayLines / steps * step);
        const double w = double(rssKb(room.wisplet())) / 1024,
                     h = double(rssKb(room.hexchat())) / 1024;
        ratioRow(label, w, h, "MB", step == steps ? "(goal <= 1.1 x)" : "");
        if (step == 1)
            wispletFirst = w;
        wispletLast = w;
        hexchatLast = h;
    }
    // What of it is each program's own, the rest being the files it maps (its libraries).
    ratioRow("of it, the program's own (anonymous)",
             double(loadkit::anonymousKbInStatus(statusOf(room.wisplet()))) / 1024,
             double(loadkit::anonymousKbInStatus(statusOf(room.hexchat()))) / 1024, "MB",
             "(for the record)");
    fed = true;
    watch.join();
    const unsigned long long dropped = room.backlog().wispletDropped - before.wispletDropped;
    const bool left = room.hexchatLeft();
    char label[80], note[96];
    std::snprintf(label, sizeof label, "resident size after %d lines", dayLines);
    summarize(HexChatSection,
              { label,
                { hexchatLast > 0 ? wispletLast / hexchatLast : -1 },
                1.1,
                "days",
                dropped > 0 || left ? "NOT OF THE SAME LINES: see the day" : "" });
    std::snprintf(note, sizeof note, "%.1f MB after a quarter of the day, %.1f MB at its end",
                  wispletFirst, wispletLast);
    summarize(WispletSection,
              { "resident size at the day's end / after its first quarter",
                { wispletFirst > 0 ? wispletLast / wispletFirst : -1 },
                0,
                "days",
                note });
    std::printf("    fed at %.0f lines/s; the most waiting to be read on the way: Wisplet %.0f kB, "
                "HexChat %.0f kB (in its socket and ngircd's to it); lines Wisplet's socket had "
                "no room for: %llu; HexChat %s\n",
                reached, double(most.wisplet) / 1024, double(most.hexchat) / 1024, dropped,
                left ? "LEFT THE ROOM (ngircd drops a client that falls behind): the day's sizes "
                       "are not of the same lines"
                     : "in the room to the end");
    if (dropped > 0)
        std::printf("    Wisplet missed lines: the day's sizes are not of the same lines (a lower "
                    "--day-rate keeps both up)\n");
}

void clients(const Peers &peers, const std::string &relayhalld, const std::string &clientbench,
             const std::string &wisplet, int rounds, int dayLines, bool keysOnly, bool cpuOnly,
             bool dayOnly, double dayRate, const std::string &folder, IdleServers *idle)
{
    heading("Wisplet beside HexChat (ngircd), both windows on one virtual display");
    ClientRoom room(peers, relayhalld, clientbench, wisplet, folder);

    // Start to the first window, in turns: five a round, each start taking well under a second,
    // so that the median is not one start's luck.
    std::vector<double> wispletStart, hexchatStart;
    for (int round = 0; round < (dayOnly ? 0 : 5 * rounds); ++round) {
        const bool wispletFirst = round % 2 == 0;
        for (const bool wisplet : { wispletFirst, !wispletFirst })
            (wisplet ? wispletStart : hexchatStart).push_back(room.firstWindowMs(wisplet));
    }
    if (!dayOnly) {
        ratioRow("start to the first window (median)", median(wispletStart), median(hexchatStart),
                 "ms", "(goal <= 1.0 x)");
        summarize(HexChatSection,
                  { "start to the first window", loadkit::ratiosOf(wispletStart, hexchatStart), 1.0,
                    "starts" });
    }
    if (clientAccount.used())
        std::printf("    (both run as the ordinary user nobody, the bench being root)\n");
    else if (::geteuid() == 0)
        std::printf("    (run as root with no ordinary user to run as, HexChat's first window is "
                    "its warning about root, shown before the rest of its start)\n");

    if (!room.startWisplet() || !room.startHexChat()) {
        std::printf("    the clients did not join their rooms: the rest of the rows are skipped\n");
        return;
    }
    std::this_thread::sleep_for(2s);
    if (!dayOnly)
        startedRows(room, rounds, keysOnly, cpuOnly, idle);
    if (keysOnly || cpuOnly)
        return;
    day(room, dayLines, dayRate);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(
            stderr,
            "usage: peerbench <relayhalld> <serverbench> <clientbench> <wisplet> "
            "[--day-lines=N] [--day-rate=N] [--rounds=N] [--servers-only] [--clients-only] "
            "[--keys-only] [--cpu-only] [--day-only]\n");
        return 2;
    }
    int dayLines = 1000000, rounds = 2;
    double dayRate = 10000;
    bool serversOnly = false, clientsOnly = false, keysOnly = false, cpuOnly = false,
         dayOnly = false;
    for (int i = 5; i < argc; ++i) {
        if (std::strncmp(argv[i], "--day-lines=", 12) == 0)
            dayLines = std::max(4, std::atoi(argv[i] + 12));
        else if (std::strncmp(argv[i], "--day-rate=", 11) == 0)
            dayRate = std::max(1, std::atoi(argv[i] + 11));
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strcmp(argv[i], "--servers-only") == 0)
            serversOnly = true;
        else if (std::strcmp(argv[i], "--clients-only") == 0)
            clientsOnly = true;
        else if (std::strcmp(argv[i], "--keys-only") == 0)
            clientsOnly = keysOnly = true;
        else if (std::strcmp(argv[i], "--cpu-only") == 0)
            clientsOnly = cpuOnly = true;
        else if (std::strcmp(argv[i], "--day-only") == 0)
            clientsOnly = dayOnly = true;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (::geteuid() == 0)
        if (const passwd *user = ::getpwnam("nobody"))
            clientAccount = { user->pw_uid, user->pw_gid };
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string folder = tempFolder();
    const auto removeFolder = [&folder] { output("rm -rf '" + folder + "'"); };
    // The idle servers first, so that they have settled by the clients' idle rows.
    std::unique_ptr<IdleServers> idle;
    if (!clientsOnly)
        idle = std::make_unique<IdleServers>(argv[1], argv[2], folder);
    const Peers peers { found("Xvfb"), found("hexchat"), found("ngircd"), found("xdotool") };
    if (!serversOnly && !peers.all())
        std::printf(
            "\n== Wisplet beside HexChat and relayhalld beside ngircd: skipped; missing:%s%s%s%s "
            "(apt-get install xvfb hexchat ngircd xdotool)\n",
            peers.xvfb.empty() ? " Xvfb" : "", peers.hexchat.empty() ? " hexchat" : "",
            peers.ngircd.empty() ? " ngircd" : "", peers.xdotool.empty() ? " xdotool" : "");
    else if (!serversOnly)
        clients(peers, argv[1], argv[3], argv[4], rounds, dayLines, keysOnly, cpuOnly, dayOnly,
                dayRate, folder, idle.get());
    if (idle) {
        const bool beside = idle->measured();
        if (!beside && idle->any()) { // no clients' idle rows to be beside: on their own
            idle->settle();
            for (int round = 0; round < rounds; ++round)
                idle->round(15s);
            idle->stop();
        }
        idle->report(beside ? " (measured beside the clients' idle rows)" : "");
    }
    printSummary();
    removeFolder();
    return 0;
}

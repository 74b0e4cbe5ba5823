// Drives the whole server, as a relay thread runs it, over real sockets on loopback: datagrams
// from twenty sources (more than the server has slots for), ticks, the clock moving on, kicks,
// the guard, the idle limit and the shutdown. After every step it checks what the users must be
// able to rely on, from what each source's socket received.

#include "chatserver.h"
#include "classify.h"
#include "datagrams.h"
#include "fuzzinput.h"
#include "relaysocket.h"
#include "serverfuzzing.h"
#include "udpcrowd.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include <sys/socket.h>

namespace {

constexpr int SourceCount = 20;
constexpr quint32 Loopback = 0x7f000001;

// The users' programs: plain sockets on loopback, which the server answers.
using Source = loadkit::UdpSocket;

std::vector<std::unique_ptr<Source>> &sources()
{
    static std::vector<std::unique_ptr<Source>> all = [] {
        std::vector<std::unique_ptr<Source>> opened;
        for (int i = 0; i < SourceCount; ++i)
            opened.push_back(std::make_unique<Source>());
        return opened;
    }();
    return all;
}

// What the server sent a source since the last call (loopback delivers at once).
std::vector<QByteArray> received(const Source &source)
{
    std::vector<QByteArray> texts;
    static char buffer[70000];
    for (ssize_t n; (n = ::recv(source.fd(), buffer, sizeof buffer, 0)) >= 0;)
        texts.emplace_back(buffer, qsizetype(n));
    return texts;
}

int sourceAt(const protocol::Destination &to)
{
    for (int i = 0; i < SourceCount; ++i) {
        if (to.address == Loopback && to.port == sources()[std::size_t(i)]->port())
            return i;
    }
    return -1;
}

struct Holder
{
    int source;
    QByteArray name;
};

// Which source holds each used slot, in slot order; the scratch slot after the users' counts
// too, were it ever left used.
std::vector<Holder> holders(const relayhall::ChatServer &server)
{
    std::vector<Holder> used;
    for (int n = 1; n <= relayhall::Clients::LastUserSlot + 1; ++n) {
        const relayhall::MyClients &slot = server.clients()[n];
        if (slot.IsUsed())
            used.push_back({ sourceAt(slot.destination()), slot.MyName() });
    }
    return used;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    sources();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    SteppedClock clock;
    relayhall::ChatServer server(0, clock);
    if (!server.listen())
        return 0;
    const quint16 serverPort = quint16(server.socket().LocalPort());
    auto &all = sources();
    for (const auto &source : all)
        received(*source); // nothing of an earlier run
    std::set<int> asked; // the sources that asked to join, ever
    // The sources told to go by an idle tick and silent since: how often they were told (-1: a
    // source that held two slots meanwhile).
    std::map<int, int> silentCloses;
    bool shutDown = false;

    FuzzInput input(data, size);
    uint8_t control = 0;
    QByteArray payload;
    while (input.next(control, payload)) {
        const std::vector<Holder> before = holders(server);
        const int from = (control >> 3) % SourceCount;
        bool tick = false;
        QByteArray relayed; // a line every user must hear, when one was sent
        switch (control & 7) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Joins are made likelier than chance makes them.
            if ((control & 7) == 0 && payload.size() < 8)
                payload = "Connect_u" + QByteArray::number(from) + payload;
            const protocol::ServerDatagram kind = protocol::classifyAtServer(payload);
            if (kind.kind == protocol::ServerKind::Join)
                asked.insert(from);
            silentCloses.erase(from);
            all[std::size_t(from)]->sendTo(serverPort, payload.toStdString());
            while (server.takeArrivals()) { }
            if (kind.kind == protocol::ServerKind::Relay)
                relayed = payload;
            break;
        }
        case 4: {
            std::optional<qint64> limit;
            if (!payload.isEmpty() && payload[0] % 3)
                limit = payload[0] % 3 == 1 ? 0 : 5;
            server.setIdleLimit(limit);
            clock.advanceMinutes(payload.size() > 1 ? uint8_t(payload[1]) % 30 : 1);
            server.tick();
            tick = true;
            break;
        }
        case 5:
            server.kick(payload);
            break;
        case 6:
            server.setGuarded(!payload.isEmpty() && (payload[0] & 1));
            break;
        case 7:
            server.shutdown();
            shutDown = true;
            break;
        }

        std::vector<std::vector<QByteArray>> got(SourceCount);
        for (int i = 0; i < SourceCount; ++i)
            got[i] = received(*all[std::size_t(i)]);
        const std::vector<Holder> after = holders(server);
        check(after.size() <= std::size_t(protocol::UserSlots), "at most fifteen users");
        for (int i = 0; i < SourceCount; ++i) {
            if (!asked.count(i))
                check(got[i].empty(), "nothing is sent to a source that never asked to join");
        }
        if (shutDown && (control & 7) != 7)
            for (int i = 0; i < SourceCount; ++i)
                check(got[i].empty(), "nothing is sent after the shutdown");

        // A line of a user's is heard by every user, the sender too, exactly as sent.
        if (!relayed.isEmpty() && !shutDown) {
            for (const Holder &h : before)
                check(std::count(got[h.source].begin(), got[h.source].end(), relayed) >= 1,
                      "every user hears every line");
        }
        if (tick && !shutDown && !before.empty()) {
            QList<QByteArray> names;
            for (const Holder &h : before)
                names.append(h.name);
            const QByteArray roster = protocol::roster(names);
            for (const Holder &h : before)
                check(!got[h.source].empty() && got[h.source].front() == roster,
                      "the roster names exactly the users");
            // A user gone silent is told to go at an idle tick, and freed at the next. (A
            // source that joined twice holds two slots, and what it says refreshes only the
            // first: it is left out, its slots' states being the server's own.)
            std::map<int, int> slotsHeld;
            for (const Holder &h : before)
                ++slotsHeld[h.source];
            for (const auto &[source, count] : slotsHeld) {
                if (count > 1) {
                    silentCloses[source] = -1;
                    continue;
                }
                const int closes = int(
                    std::count(got[source].begin(), got[source].end(), protocol::closeOrder()));
                if (closes > 0 && silentCloses[source] >= 0)
                    silentCloses[source] += closes;
            }
            for (const auto &entry : silentCloses) {
                const int gone = entry.first;
                if (entry.second >= 2)
                    check(std::none_of(after.begin(), after.end(),
                                       [gone](const Holder &h) { return h.source == gone; }),
                          "a source that is gone is freed by its second idle tick");
            }
        }
        if ((control & 7) == 7) {
            // Every user of before is told to go exactly once; nobody else is told anything.
            for (int i = 0; i < SourceCount; ++i) {
                const bool held = std::any_of(before.begin(), before.end(),
                                              [&](const Holder &h) { return h.source == i; });
                const auto closes
                    = std::count(got[i].begin(), got[i].end(), protocol::closeOrder());
                check(closes
                          == (held ? std::ptrdiff_t(
                                  std::count_if(before.begin(), before.end(),
                                                [&](const Holder &h) { return h.source == i; }))
                                   : 0),
                      "at shutdown each user gets exactly one Close_");
                check(got[i].size() == std::size_t(closes), "at shutdown only Close_ is sent");
            }
            check(after.empty(), "no user after the shutdown");
        }
    }
    return 0;
}

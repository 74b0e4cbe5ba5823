// Feeds sequences of datagrams from a handful of sources, ticks, kicks, shutdowns, room rules
// and mutes into the real dispatcher and slot table, and checks the server's invariants after
// every step.

#include "classify.h"
#include "datagramport.h"
#include "datagrams.h"
#include "dispatcher.h"
#include "fuzzinput.h"
#include "idlelimit.h"
#include "kick.h"
#include "serverfuzzing.h"
#include "shutdown.h"
#include "tick.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

struct Source
{
    quint32 ip;
    quint16 port;
};
constexpr quint32 Net = 10u << 24; // 10.0.0.0
// Two sources share an address and two share a port, so a slot matched by only one of the two
// would be mistaken for another. The index below is masked to 0..3, so there must be four entries.
constexpr Source Sources[]
    = { { Net + 1, 9001 }, { Net + 1, 9002 }, { Net + 2, 9001 }, { Net + 3, 40000 } };

// Keeps each datagram with its destination, so that both can be checked once the step is over.
class StepPort final : public protocol::DatagramPort
{
public:
    bool send(const protocol::Destination &to, const QByteArray &data) override
    {
        sent.push_back({ to, data });
        return true;
    }
    struct Sent
    {
        protocol::Destination to;
        QByteArray data;
    };
    std::vector<Sent> sent;
};

bool isSource(const protocol::Destination &to)
{
    for (const Source &s : Sources) {
        if (to.address == s.ip && to.port == s.port)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    SteppedClock clock;
    relayhall::Clients clients(clock);
    relayhall::ServerLog log;
    StepPort port;
    relayhall::Dispatcher dispatcher(clients, port, log);
    bool guarded = false;

    FuzzInput input(data, size);
    uint8_t control = 0;
    QByteArray payload;
    while (input.next(control, payload)) {
        port.sent.clear();
        int usedBefore = 0;
        for (int n = 1; n <= 15; ++n)
            usedBefore += clients[n].IsUsed();
        const Source &source = Sources[(control >> 3) & 3];
        const bool ruled
            = dispatcher.room().rules().any() || !dispatcher.room().mutedNames().isEmpty();
        switch (control & 7) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const int sender = clients.FindSlotByAddress(source.ip, source.port);
            const qsizetype logBefore = log.text().size();
            const protocol::ServerDatagram datagram = protocol::classifyAtServer(payload);
            const int namedBefore = datagram.kind == protocol::ServerKind::Join
                ? int(std::count_if(
                    &clients[1], &clients[16],
                    [&](const auto &c) { return c.IsUsed() && c.MyName() == datagram.name; }))
                : 0;
            dispatcher.dispatch(payload, { source.ip, source.port }, guarded);
            const protocol::ServerKind kind = datagram.kind;
            // The lines kept go to the joiner alone, framed, after the welcome to everyone.
            const int kept = dispatcher.room().keptLines();
            check(kept <= dispatcher.room().rules().catchUp, "the kept lines are bounded");
            if (kind == protocol::ServerKind::Join && kept > 0
                && port.sent.back().data.startsWith("--- End of the ")) {
                check(int(port.sent.size()) <= 15 + kept + 2, "one catch-up a join");
                const auto &to = port.sent.back().to;
                for (std::size_t n = port.sent.size() - std::size_t(kept) - 2; n < port.sent.size();
                     ++n)
                    check(port.sent[n].to.address == to.address && port.sent[n].to.port == to.port,
                          "the catch-up goes to the joiner alone");
            }
            if (ruled) {
                const relayhall::RoomRules &rules = dispatcher.room().rules();
                if (rules.membersOnly && sender == 0 && kind != protocol::ServerKind::Join)
                    check(port.sent.empty(), "a stranger is answered nothing");
                if (rules.membersOnly && sender == 0 && kind != protocol::ServerKind::Join)
                    check(log.text().size() <= logBefore + 400 || log.text().size() < logBefore,
                          "a stranger's datagram is logged short");
                if (rules.oneNickOneUser && kind == protocol::ServerKind::Join) {
                    const int namedAfter
                        = int(std::count_if(&clients[1], &clients[16], [&](const auto &c) {
                              return c.IsUsed() && c.MyName() == datagram.name;
                          }));
                    check(namedAfter <= std::max(namedBefore, 1), "one nick, one user");
                }
                break;
            }
            // A text the server does not act on is relayed to every used slot, byte for byte;
            // an order only the server gives goes out as a notice instead.
            if (kind == protocol::ServerKind::Relay || kind == protocol::ServerKind::ServerOrder) {
                const QByteArray relayed = kind == protocol::ServerKind::Relay
                    ? payload
                    : protocol::interceptedCommand(payload);
                check(int(port.sent.size()) == usedBefore, "one relay per used slot");
                for (const auto &s : port.sent)
                    check(s.data == relayed, "relay is byte-exact");
            }
            break;
        }
        case 4: {
            std::optional<qint64> limit;
            if (!payload.isEmpty() && payload[0] % 3)
                limit = payload[0] % 3 == 1 ? 0 : 5;
            clock.advanceMinutes(payload.size() > 1 ? uint8_t(payload[1]) % 30 : 1);
            relayhall::runTick(clients, port, log, limit);
            dispatcher.room().flushHeld();
            break;
        }
        case 5:
            relayhall::kickUser(clients, port, payload);
            break;
        case 6:
            // The room's rules and mutes, in the control byte's high bits; none: the guard.
            switch (control >> 5) {
            case 1: {
                const int bits = payload.isEmpty() ? 0 : uint8_t(payload[0]);
                relayhall::RoomRules rules;
                rules.membersOnly = bits & 1;
                rules.namesOwned = bits & 2;
                rules.oneNickOneUser = bits & 4;
                rules.floodLimit
                    = std::array { 0, 1, 3, relayhall::MaxFloodLimit }[(bits >> 3) & 3];
                rules.catchUp = std::array { 0, 1, 3, protocol::MostEarlierLines }[(bits >> 5) & 3];
                dispatcher.room().setRules(rules);
                break;
            }
            case 2:
            case 3:
                dispatcher.room().mute(payload, (control >> 5) == 2);
                break;
            default:
                guarded = !guarded;
                break;
            }
            break;
        case 7:
            relayhall::closeEveryUser(clients, port);
            break;
        }
        check(!clients[16].IsUsed(), "slot 16 is empty between datagrams");
        for (int n = 1; n <= 15; ++n) {
            if (clients[n].IsUsed())
                check(isSource(clients[n].destination()),
                      "a used slot holds its join's address and port");
            else
                check(clients[n].MyIP().isEmpty() && clients[n].MyPort() == 0
                          && clients[n].MyName().isEmpty(),
                      "a free slot is empty");
        }
        check(log.text().size() <= relayhall::ServerLog::Limit, "log within its limit");
        for (const auto &s : port.sent)
            check(isSource(s.to), "every send goes to a known source");
    }
    return 0;
}

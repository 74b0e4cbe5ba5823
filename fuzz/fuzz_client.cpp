// Feeds datagrams, from the joined server and from strangers, into the client's arrival
// handling (roster reader and transcript included) and checks its invariants. No window and no
// socket: the handler acts on a view and a port that record what it does.

#include "arrivalhandler.h"
#include "clientclock.h"
#include "datagramport.h"
#include "fuzzinput.h"
#include "random.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Used both for the join and as the sender of the server's datagrams; the two must agree for the
// handler to take those as the server's.
const QString Server = QStringLiteral("10.0.0.1");
constexpr int ServerPort = 1000;

// Ignores most of what the handler shows. The end of the program is remembered, because the fuzz
// loop stops on it.
class QuietView final : public wisplet::ChatView
{
public:
    void transcriptChanged() override { }
    void othersLineShown(const QString &, bool) override { }
    void closedByServer() override { }
    void replaceUsers(const QStringList &names) override { users = names; }
    void recolour(const wisplet::Rgb &, const wisplet::Rgb &) override { }
    void disconnectControls() override { }
    void tellDisconnected() override { }
    void closeSetupDialog() override { }
    void closeChatWindow() override { }
    void endProgram() override { m_ended = true; }
    bool hasEnded() const override { return m_ended; }

    QStringList users;

private:
    bool m_ended = false;
};

// The join, as if every step had worked.
class JoinedPort final : public wisplet::JoinPort
{
public:
    bool setLocalPort(int) override { return true; }
    bool Bind() override { return true; }
    bool send(const protocol::Destination &, const QByteArray &) override { return true; }
    protocol::EndpointError lastError() const override { return {}; }
};

// Reports every send as successful and counts it, so that a step can be shown to have sent
// nothing.
class CountingPort final : public protocol::DatagramPort
{
public:
    bool send(const protocol::Destination &, const QByteArray &) override
    {
        ++sent;
        return true;
    }
    int sent = 0;
};

// Gives the same sequence in each run, so that a failing input fails again.
class SteadyRandom final : public wisplet::Random
{
public:
    void reseed() override { m_next = 0.1; }
    // Grows by 1.7 until that would pass 1, then falls to 0.3 of itself: from 0.1 come 0.17,
    // 0.289, 0.4913, 0.83521 and then about 0.2506. The value stays above 0 and never passes 1.
    double draw() override { return m_next = m_next * 1.7 > 1 ? m_next * 0.3 : m_next * 1.7; }

private:
    double m_next = 0.1;
};

// Time standing still: a run goes the same however long it takes.
class StillClock final : public wisplet::Clock
{
public:
    qint64 steadyMs() const override { return 0; }
    QDateTime localNow() const override { return QDateTime(QDate(2026, 3, 2), QTime(14, 2, 33)); }
};

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        // An abort, unlike a plain return, makes the fuzzer report the input as a crash.
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    QuietView view;
    CountingPort port;
    SteadyRandom random;
    wisplet::ClientSession session(ServerPort);
    session.setNick(QStringLiteral("ann"));
    JoinedPort joined;
    session.join(joined, *wisplet::addressWithoutLookup(Server), QStringLiteral("9000"));
    StillClock clock;
    wisplet::ArrivalHandler handler(
        view, port, random, session, [] { return QStringLiteral("192.168.1.20"); }, clock);
    handler.transcript().setText(QStringLiteral("Welcome"));
    const protocol::Destination server { protocol::parseIPv4(Server).value(), quint16(ServerPort) };
    const protocol::Destination stranger { protocol::parseIPv4(u"10.9.9.9").value(), 4242 };

    FuzzInput input(data, size);
    uint8_t control = 0;
    QByteArray payload;
    qsizetype lastFromServer = 0;
    while (input.next(control, payload) && !view.hasEnded()) {
        const bool fromServer = (control & 3) != 0;
        // Kept only where it is compared: a copy that the next append makes real costs a
        // transcript's length.
        const QString before = fromServer ? QString() : handler.transcript().text();
        const QByteArray userList = handler.strUserList();
        const int sentBefore = port.sent;
        if (fromServer)
            lastFromServer = payload.size();
        handler.receive(payload, fromServer ? server : stranger);
        if (!fromServer) {
            check(handler.transcript().text() == before, "a stranger changes no transcript");
            check(handler.strUserList() == userList, "a stranger changes no user list");
            check(port.sent == sentBefore, "a stranger makes the client send nothing");
        }
        check(handler.transcript().text().size()
                  <= wisplet::Transcript::Limit + lastFromServer + 64,
              "transcript within its limit plus the server's last datagram");
        check(handler.strUserList().isEmpty() || handler.strUserList().startsWith("User_"),
              "the last roster is a roster");
        if (control & 0x40)
            handler.connectionLost();
    }
    return 0;
}

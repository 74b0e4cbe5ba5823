#include "chatwindow.h"
#include "clientfixture.h"
#include "serverfixture.h"
#include "udpcrowd.h"
#include "udppeer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs `work` on a thread of its own while this thread keeps the server's event loop turning.
template<typename Work>
void runBeside(Work work, std::chrono::seconds limit)
{
    std::atomic<bool> finished = false;
    std::thread worker([&] {
        work();
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
}

} // namespace

class tst_Load : public QObject
{
    Q_OBJECT
private slots:
    void fifteenClientsEachSendTwoThousandLines();
    void floodLeavesTheServerResponsive();
    void vanishedClientIsClosedByTheIdleLimit();
    void serverClosesWhileClientsChat();
};

void tst_Load::fifteenClientsEachSendTwoThousandLines()
{
    ServerFixture server;
    constexpr int Users = 15, Lines = 2000;
    bool joined = false, complete = false;
    std::vector<std::vector<uint64_t>> next(Users, std::vector<uint64_t>(Users, 0));
    std::vector<int> outOfOrder(Users, 0);

    runBeside(
        [&] {
            loadkit::Crowd crowd(Users);
            joined = crowd.joinAll(server.port, "u", 5000ms);
            if (!joined)
                return;
            crowd.drain(200ms);
            // Round after round every user sends one line: 15 x 2000 lines at about 1500 a
            // second in all (22,500 datagrams a second out), which a 2-core machine holds with a
            // wide margin even under the sanitizers.
            uint64_t received = 0;
            const uint64_t expected = uint64_t(Users) * Users * Lines;
            const auto onDatagram = [&](int who, const char *data, std::size_t n,
                                        loadkit::Clock::time_point) {
                loadkit::LineStamp stamp;
                if (!loadkit::readLine(data, n, stamp) || stamp.sender < 0 || stamp.sender >= Users)
                    return;
                if (stamp.seq != next[std::size_t(who)][std::size_t(stamp.sender)])
                    ++outOfOrder[std::size_t(who)];
                next[std::size_t(who)][std::size_t(stamp.sender)] = stamp.seq + 1;
                ++received;
            };
            auto start = loadkit::Clock::now();
            for (int round = 0; round < Lines; ++round) {
                for (int u = 0; u < Users; ++u)
                    crowd.member(u).sendTo(
                        server.port,
                        loadkit::makeLine(u, uint64_t(round), loadkit::Clock::now(), 60));
                const auto due = start + std::chrono::microseconds(10000) * (round + 1);
                crowd.receiveUntil(
                    onDatagram, [&] { return loadkit::Clock::now() >= due; }, 1000ms);
            }
            complete = crowd.receiveUntil(
                onDatagram, [&] { return received >= expected; }, 20000ms);
        },
        90s);

    QVERIFY(joined);
    QVERIFY(complete);
    for (int who = 0; who < Users; ++who) {
        QCOMPARE(outOfOrder[std::size_t(who)], 0);
        for (int sender = 0; sender < Users; ++sender)
            QCOMPARE(next[std::size_t(who)][std::size_t(sender)], uint64_t(Lines));
    }
}

void tst_Load::floodLeavesTheServerResponsive()
{
    ServerFixture server;
    UdpPeer listener;
    listener.send("Connect_listener", server.port);
    QVERIFY(listener.waitFor(1));
    // 10,000 datagrams at once, from a sender that holds no slot.
    runBeside(
        [&] {
            loadkit::UdpSocket flooder;
            for (int i = 0; i < 10000; ++i)
                flooder.sendTo(server.port,
                               loadkit::makeLine(99, uint64_t(i), loadkit::Clock::now(), 100));
        },
        60s);
    // Once it has worked through what its socket kept of the flood (what did not fit was
    // dropped by the system, as UDP does), it answers a join at once. The listener's own line,
    // queued behind the flood, shows when that is.
    listener.send("listener: done?", server.port);
    QVERIFY(listener.textsBefore("listener: done?", 60000).size() > 1);
    UdpPeer late;
    late.send("Connect_late", server.port);
    QVERIFY(late.waitFor(1));
    QCOMPARE(late.texts().first(), QByteArray("Connected late as User#2"));
    QVERIFY(server.log().text().size() <= 63000);
    QVERIFY(server.log().text().endsWith(QStringLiteral("Connected late as User#2")));
}

void tst_Load::vanishedClientIsClosedByTheIdleLimit()
{
    ServerFixture server;
    server.clock.set(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    auto gone = std::make_unique<UdpPeer>();
    gone->send("Connect_gone", server.port);
    QVERIFY(gone->waitFor(1));
    const quint16 gonePort = gone->port();
    gone.reset(); // it vanishes without a farewell
    UdpPeer stays;
    stays.send("Connect_stays", server.port);
    QVERIFY(stays.waitFor(1));

    QTest::mouseClick(server.window.findChild<QCheckBox *>("chkIdle"), Qt::LeftButton);
    server.clock.set(QDateTime(QDate(2026, 3, 2), QTime(10, 5)));
    stays.send("stays: still here", server.port); // heard from: not idle
    QVERIFY(stays.waitFor(2));

    UdpPeer replacement(gonePort); // listens where the vanished one was, to see the order
    server.tick();
    QVERIFY(replacement.waitFor(2));
    QCOMPARE(replacement.texts(), (QList<QByteArray> { "User_gone;stays;", "Close_" }));
    QVERIFY(server.clients()[1].IsUsed());

    stays.send("stays: and now?", server.port); // and the server goes on serving it
    QTRY_VERIFY(stays.texts().contains("stays: and now?"));
}

void tst_Load::serverClosesWhileClientsChat()
{
    ServerFixture server;
    std::vector<std::unique_ptr<ClientFixture>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<ClientFixture>(server.port));
        clients.back()->join(QStringLiteral("c%1").arg(i));
    }
    QTRY_COMPARE(server.clients().FindFreeSlot(), 4);
    for (int round = 0; round < 20; ++round) {
        for (auto &c : clients)
            c->say(QStringLiteral("line %1").arg(round));
    }
    server.window.close(); // lines still in flight

    for (auto &c : clients) {
        QTRY_VERIFY(c->chat()->bolDisconnected());
        QVERIFY(c->chat()->isVisible());
        QCOMPARE(c->desktop.ends, 0);
    }
}

QTEST_MAIN(tst_Load)
#include "tst_load.moc"

#include "clientsession.h"
#include "codepage.h"
#include "fakejoinport.h"
#include "joinrules.h"

#include <QTest>

using wisplet::ClientSession;
using State = ClientSession::State;

// The client's life without a window: the join and its failures, the states, the farewell.
class tst_ClientSession : public QObject
{
    Q_OBJECT
private slots:
    void theHostStep_data();
    void theHostStep();
    void join_data();
    void join();
    void aFailedStepIsReportedAndTheRestRuns_data();
    void aFailedStepIsReportedAndTheRestRuns();
    void states_data();
    void states();
    void theNickAsEveryDatagramCarriesIt();
};

namespace {

// The host step as the setup dialog takes it, for a text that needs no lookup.
wisplet::ServerAddress hostStep(const QString &hostText)
{
    // value() throws on an empty optional, so this works only for text that is settled without a
    // lookup: a dotted address, the empty text, or a lone blank. A name such as chat.lan would end
    // the test here.
    return wisplet::addressWithoutLookup(wisplet::serverHostFor(hostText)).value();
}

} // namespace

void tst_ClientSession::theHostStep_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("lookedUp"); // a name: looked up first
    QTest::addColumn<QString>("address"); // or the failure's description
    QTest::newRow("dotted") << "10.0.0.1" << false << "10.0.0.1";
    QTest::newRow("this machine") << "127.0.0.1" << false << "127.0.0.1";
    // A blank or an IPv6 address is refused at once: the step holds an error and no address. That
    // differs from an empty step, which asks for a lookup.
    QTest::newRow("a blank") << " " << false << "\" \" is not an IPv4 host.";
    QTest::newRow("IPv6") << "::1" << false << "\"::1\" is not an IPv4 host.";
    QTest::newRow("a name") << "chat.lan" << true << "";
    // 256 does not fit in one byte, so the text is no dotted address and is looked up like any
    // name.
    QTest::newRow("past 255") << "10.0.0.256" << true << "";
    QTest::newRow("a blank before") << " 10.0.0.1" << true << "";
}

void tst_ClientSession::theHostStep()
{
    QFETCH(QString, host);
    QFETCH(bool, lookedUp);
    QFETCH(QString, address);
    const std::optional<wisplet::ServerAddress> step = wisplet::addressWithoutLookup(host);
    QCOMPARE(!step, lookedUp);
    if (!step)
        return;
    if (step->address) {
        QCOMPARE(protocol::dottedIPv4(*step->address), address);
    } else {
        QCOMPARE(step->error.description, address);
        QCOMPARE(step->error.number, protocol::EndpointError::BadHost);
    }

    // A name's answer, once it is in.
    QCOMPARE(wisplet::addressOfName(QStringLiteral("chat.lan"), 0x0a000001).address, 0x0a000001u);
    const wisplet::ServerAddress notFound
        = wisplet::addressOfName(QStringLiteral("chat.lan"), std::nullopt);
    QCOMPARE(notFound.address, std::nullopt);
    QCOMPARE(notFound.error.description, QStringLiteral("The host \"chat.lan\" was not found."));
    QCOMPARE(notFound.error.number, protocol::EndpointError::BadHost);
}

void tst_ClientSession::join_data()
{
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("localPort");
    QTest::newRow("as typed") << "10.0.0.1"
                              << "9012"
                              << "10.0.0.1" << 9012;
    QTest::newRow("an empty host is this machine") << ""
                                                   << "9012"
                                                   << "127.0.0.1" << 9012;
    // Text that is no number does not fail the join; the port becomes 9000.
    QTest::newRow("a port of letters") << "10.0.0.1"
                                       << "abc"
                                       << "10.0.0.1" << 9000;
    // A half goes to the even neighbour, so 12.5 gives 12.
    QTest::newRow("a port taken to the even neighbour") << "10.0.0.1"
                                                        << "12.5"
                                                        << "10.0.0.1" << 12;
}

void tst_ClientSession::join()
{
    QFETCH(QString, hostText);
    QFETCH(QString, portText);
    QFETCH(QString, host);
    QFETCH(int, localPort);
    // 1000 is the server's port, which is why it returns in the destination below; the local port
    // comes from the typed text.
    ClientSession session(1000);
    session.setNick(QStringLiteral("ann"));
    FakeJoinPort port;
    QCOMPARE(session.join(port, hostStep(hostText), portText), std::nullopt);
    // The order matters: the local port must be set before the bind uses it, and the request goes
    // out last so that it leaves from that port.
    QCOMPARE(port.steps, (QStringList { "local port", "bind", "send" }));
    QCOMPARE(port.localPort, localPort);
    QCOMPARE(port.sent, QList<QByteArray> { "Connect_ann" });
    // One destination for all the client says: the join's, the server's port.
    const protocol::Destination server { protocol::parseIPv4(host).value(), 1000 };
    QCOMPARE(port.destinations, QList { server });
    QCOMPARE(session.state(), State::Joined);
    QCOMPARE(session.server(), server);
    QVERIFY(session.send(port, "ann: hi"));
    QCOMPARE(port.destinations.last(), server);

    // A second OK while joined joins nothing.
    FakeJoinPort again;
    // A join that does nothing returns the same empty result as one that succeeds, so only the
    // untouched step list tells them apart.
    QCOMPARE(session.join(again, hostStep(hostText), portText), std::nullopt);
    QVERIFY(again.steps.isEmpty());
}

void tst_ClientSession::aFailedStepIsReportedAndTheRestRuns_data()
{
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QStringList>("steps");
    const QStringList all { "local port", "bind", "send" };
    // With no address the join request has nowhere to go: only the host's failure is told.
    QTest::newRow("a host that names none") << " " << QStringList {} << "\" \" is not an IPv4 host."
                                            << QStringList { "local port", "bind" };
    QTest::newRow("no valid port")
        << "10.0.0.1" << QStringList { "local port" } << "local port" << all;
    QTest::newRow("the port taken") << "10.0.0.1" << QStringList { "bind" } << "bind" << all;
    QTest::newRow("the send refused") << "10.0.0.1" << QStringList { "send" } << "send" << all;
    // The host has already failed when the bind fails too, and the later failure replaces the
    // earlier one. The send is still skipped for want of an address.
    QTest::newRow("two: the last is reported")
        << " " << QStringList { "bind" } << "bind" << QStringList { "local port", "bind" };
}

void tst_ClientSession::aFailedStepIsReportedAndTheRestRuns()
{
    QFETCH(QString, hostText);
    QFETCH(QStringList, failing);
    QFETCH(QString, reported);
    QFETCH(QStringList, steps);
    ClientSession session(1000);
    FakeJoinPort port;
    port.failing = failing;
    const auto failure = session.join(port, hostStep(hostText), QStringLiteral("9000"));
    QVERIFY(failure);
    QCOMPARE(failure->description, reported);
    QCOMPARE(port.steps, steps);
    // Joined all the same: the window shows it, reports, and closes with the farewell, which
    // goes nowhere without an address (the system would take 0.0.0.0 for this machine).
    QCOMPARE(session.state(), State::Joined);
    // No nick was set in this test, so the farewell is the bare prefix.
    QCOMPARE(session.close(), std::optional<QByteArray>("Bye_"));
    // The port still fails the steps it was told to, so a refused send is refused again. After a
    // failed bind alone, the farewell can still go.
    QCOMPARE(session.send(port, "Bye_"),
             session.server().address != 0 && !failing.contains("send"));
}

void tst_ClientSession::states_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<State>("state");
    QTest::addColumn<QList<QByteArray>>("farewells");
    QTest::newRow("at start") << QStringList {} << State::NotJoined << QList<QByteArray> {};
    QTest::newRow("joined") << QStringList { "join" } << State::Joined << QList<QByteArray> {};
    QTest::newRow("closed while joined")
        << QStringList { "join", "close" } << State::Ended << QList<QByteArray> { "Bye_ann" };
    QTest::newRow("closed twice") << QStringList { "join", "close", "close" } << State::Ended
                                  << QList<QByteArray> { "Bye_ann" };
    QTest::newRow("the server's close order")
        << QStringList { "join", "disconnect" } << State::Disconnected << QList<QByteArray> {};
    // Once the server has closed the client, close() still ends the session but gives no farewell.
    QTest::newRow("closed after the close order")
        << QStringList { "join", "disconnect", "close" } << State::Ended << QList<QByteArray> {};
    QTest::newRow("Cancel before joining")
        << QStringList { "end", "close" } << State::Ended << QList<QByteArray> {};
    QTest::newRow("no close order after the end")
        << QStringList { "join", "close", "disconnect" } << State::Ended
        << QList<QByteArray> { "Bye_ann" };
}

void tst_ClientSession::states()
{
    QFETCH(QStringList, events);
    QFETCH(State, state);
    QFETCH(QList<QByteArray>, farewells);
    ClientSession session(1000);
    session.setNick(QStringLiteral("ann"));
    FakeJoinPort port;
    QList<QByteArray> said;
    for (const QString &event : events) {
        // The chain ends in close(), so any word other than join, disconnect or end counts as a
        // close. Only a close that returns a farewell adds to the list.
        if (event == u"join")
            session.join(port, hostStep(QStringLiteral("10.0.0.1")), QStringLiteral("9000"));
        else if (event == u"disconnect")
            session.disconnect();
        else if (event == u"end")
            session.end();
        else if (const auto farewell = session.close())
            said.append(*farewell);
    }
    QCOMPARE(session.state(), state);
    QCOMPARE(said, farewells);
    // The flag holds only in the Disconnected state itself: a close after the close order moves on
    // to Ended and clears it.
    QCOMPARE(session.bolDisconnected(), state == State::Disconnected);
}

void tst_ClientSession::theNickAsEveryDatagramCarriesIt()
{
    ClientSession session(1000);
    session.setNick(QStringLiteral("Zo\u00eb \u20ac"));
    QCOMPARE(session.nickBytes(), protocol::encode(QStringLiteral("Zo\u00eb \u20ac")));
    FakeJoinPort port;
    session.join(port, hostStep(QStringLiteral("10.0.0.1")), QStringLiteral("9000"));
    QCOMPARE(port.sent.first(), "Connect_" + protocol::encode(QStringLiteral("Zo\u00eb \u20ac")));
    // The farewell uses the nick as it is at the close, not the one the join was sent with.
    session.setNick(QString()); // any text is a nick, the empty one too
    QCOMPARE(session.close(), std::optional<QByteArray>("Bye_"));
}

QTEST_APPLESS_MAIN(tst_ClientSession)
#include "tst_clientsession.moc"

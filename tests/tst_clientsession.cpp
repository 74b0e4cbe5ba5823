#include "clientsession.h"
#include "codepage.h"
#include "fakejoinport.h"

#include <QTest>

using wisplet::ClientSession;
using State = ClientSession::State;

// The client's life without a window: the join and its failures, the states, the farewell.
class tst_ClientSession : public QObject
{
    Q_OBJECT
private slots:
    void join_data();
    void join();
    void aFailedStepIsReportedAndTheRestRuns_data();
    void aFailedStepIsReportedAndTheRestRuns();
    void states_data();
    void states();
    void theNickAsEveryDatagramCarriesIt();
};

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
    QTest::newRow("a blank host is used as it is") << " "
                                                   << "9012"
                                                   << " " << 9012;
    QTest::newRow("a port of letters") << "10.0.0.1"
                                       << "abc"
                                       << "10.0.0.1" << 9000;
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
    ClientSession session(1000);
    session.setNick(QStringLiteral("ann"));
    FakeJoinPort port;
    QCOMPARE(session.join(port, hostText, portText), std::nullopt);
    QCOMPARE(port.steps, (QStringList { "host", "local port", "remote port", "bind", "send" }));
    QCOMPARE(port.host, host);
    QCOMPARE(port.localPort, localPort);
    QCOMPARE(port.remotePort, 1000);
    QCOMPARE(port.sent, QList<QByteArray> { "Connect_ann" });
    QCOMPARE(session.state(), State::Joined);
    QCOMPARE(session.server().port, 1000);
    QCOMPARE(session.server().address, protocol::parseIPv4(host).value_or(0));

    // A second OK while joined joins nothing.
    FakeJoinPort again;
    QCOMPARE(session.join(again, hostText, portText), std::nullopt);
    QVERIFY(again.steps.isEmpty());
}

void tst_ClientSession::aFailedStepIsReportedAndTheRestRuns_data()
{
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("reported");
    QTest::newRow("a host not found") << QStringList { "host" } << "host";
    QTest::newRow("no valid port") << QStringList { "local port" } << "local port";
    QTest::newRow("the port taken") << QStringList { "bind" } << "bind";
    QTest::newRow("the send refused") << QStringList { "send" } << "send";
    QTest::newRow("two: the last is reported") << QStringList { "host", "bind" } << "bind";
}

void tst_ClientSession::aFailedStepIsReportedAndTheRestRuns()
{
    QFETCH(QStringList, failing);
    QFETCH(QString, reported);
    ClientSession session(1000);
    FakeJoinPort port;
    port.failing = failing;
    const auto failure = session.join(port, QStringLiteral("10.0.0.1"), QStringLiteral("9000"));
    QVERIFY(failure);
    QCOMPARE(failure->description, reported);
    QCOMPARE(port.steps.size(), 5);
    // Joined all the same: the window shows it, reports, and closes with the farewell.
    QCOMPARE(session.state(), State::Joined);
    QCOMPARE(session.close(), std::optional<QByteArray>("Bye_"));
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
        if (event == u"join")
            session.join(port, QStringLiteral("10.0.0.1"), QStringLiteral("9000"));
        else if (event == u"disconnect")
            session.disconnect();
        else if (event == u"end")
            session.end();
        else if (const auto farewell = session.close())
            said.append(*farewell);
    }
    QCOMPARE(session.state(), state);
    QCOMPARE(said, farewells);
    QCOMPARE(session.bolDisconnected(), state == State::Disconnected);
}

void tst_ClientSession::theNickAsEveryDatagramCarriesIt()
{
    ClientSession session(1000);
    session.setNick(QStringLiteral("Zo\u00eb \u20ac"));
    QCOMPARE(session.nickBytes(), protocol::encode(QStringLiteral("Zo\u00eb \u20ac")));
    FakeJoinPort port;
    session.join(port, QStringLiteral("10.0.0.1"), QStringLiteral("9000"));
    QCOMPARE(port.sent.first(), "Connect_" + protocol::encode(QStringLiteral("Zo\u00eb \u20ac")));
    session.setNick(QString()); // any text is a nick, the empty one too
    QCOMPARE(session.close(), std::optional<QByteArray>("Bye_"));
}

QTEST_APPLESS_MAIN(tst_ClientSession)
#include "tst_clientsession.moc"

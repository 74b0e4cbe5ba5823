#include "avahistandin.h"
#include "fieldchoices.h"
#include "foundservers.h"
#include "recordingdesktop.h"
#include "scriptedrandom.h"
#include "servicebrowser.h"
#include "setupdialog.h"
#include "udppeer.h"

#include <QAbstractItemView>
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using discovery::FoundServer;
using discovery::FoundServers;
using discovery::ServiceBrowser;
using discovery::ServiceKey;

// Wisplet finds servers on the network through the Avahi daemon, here a stand-in on a bus of
// the test's own: the list of servers found, the browser that keeps it, and the setup dialog's
// Host box that offers it.
class tst_ServerBrowsing : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void theListOfServersFound_data();
    void theListOfServersFound();
    void servicesAppearAndVanish_data();
    void servicesAppearAndVanish();
    void theDaemonVanishingAndComingBack_data();
    void theDaemonVanishingAndComingBack();
    void theHostBoxOffersTheServersFound();
    void aChosenServerIsJoined();
    void onlyServersAJoinReachesAreListed();
    void aStrangersNameReadsAsIs_data();
    void aStrangersNameReadsAsIs();
    void browsingEndsWhenTheDialogIsHidden();
    void withoutADaemonTheBoxIsAsBefore_data();
    void withoutADaemonTheBoxIsAsBefore();

private:
    std::unique_ptr<AvahiOnPrivateBus> m_network;
    AvahiStandIn *m_avahi = nullptr;
    bus::MessageBus &programBus() { return m_network->programBus(); }
};

namespace {

QString withoutIsolates(QString text)
{
    return text.remove(u'\u2068').remove(u'\u2069');
}

// A setup dialog that browses on the test's bus, shown, its joins going to a stand-in server.
struct Setup
{
    explicit Setup(bus::MessageBus &bus)
        : dialog(desktop, random, server.port(), bus)
    {
        dialog.show();
    }
    RecordingDesktop desktop;
    ScriptedRandom random;
    UdpPeer server;
    wisplet::frmConfig dialog;
    // The port the dialog's joins go to: the only one whose servers it lists.
    quint16 port() const { return server.port(); }
    QLineEdit *host() const { return dialog.findChild<QLineEdit *>("txtHost"); }
    widgets::FieldChoices &choices() { return dialog.hostChoices(); }
    // The entries as they read, the name's isolate marks aside (aStrangersNameReadsAsIs has
    // them).
    QStringList listed()
    {
        QStringList texts;
        const QAbstractItemModel *model = choices().listView()->model();
        for (int row = 0; model && row < model->rowCount(); ++row)
            texts << withoutIsolates(model->index(row, 0).data().toString());
        return texts;
    }
};

} // namespace

void tst_ServerBrowsing::init()
{
    m_network = std::make_unique<AvahiOnPrivateBus>();
    QVERIFY2(m_network->bus.isRunning(), "dbus-daemon did not start");
    m_avahi = &m_network->avahi;
}

void tst_ServerBrowsing::cleanup()
{
    // Every call had the daemon's argument types.
    QCOMPARE(m_avahi->refusedCalls(), QStringList());
    m_avahi = nullptr;
    m_network.reset();
}

// Each step: found (f), resolved to an address (r), removed (x), of the service on interface
// 2 or 3; then the list, and whether the last step changed it.
void tst_ServerBrowsing::theListOfServersFound_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<bool>("lastChanged");
    QTest::newRow("found, not yet resolved") << QStringList { "f 2 vm" } << QStringList {} << false;
    QTest::newRow("resolved") << QStringList { "f 2 vm", "r 2 vm 192.168.1.20" }
                              << QStringList { "Relayhall on vm (192.168.1.20)" } << true;
    QTest::newRow("not an IPv4 address")
        << QStringList { "f 2 vm", "r 2 vm fe80::1" } << QStringList {} << false;
    QTest::newRow("removed") << QStringList { "f 2 vm", "r 2 vm 192.168.1.20", "x 2 vm" }
                             << QStringList {} << true;
    QTest::newRow("resolved after it went")
        << QStringList { "f 2 vm", "x 2 vm", "r 2 vm 192.168.1.20" } << QStringList {} << false;
    QTest::newRow("sorted by name")
        << QStringList { "f 2 vm", "r 2 vm 10.0.0.9", "f 2 box", "r 2 box 10.0.0.8" }
        << QStringList { "Relayhall on box (10.0.0.8)", "Relayhall on vm (10.0.0.9)" } << true;
    QTest::newRow("two interfaces, one address")
        << QStringList { "f 2 vm", "r 2 vm 10.0.0.9", "f 3 vm", "r 3 vm 10.0.0.9" }
        << QStringList { "Relayhall on vm (10.0.0.9)" } << false;
    QTest::newRow("two interfaces, two addresses")
        << QStringList { "f 2 vm", "r 2 vm 10.0.0.9", "f 3 vm", "r 3 vm 172.16.0.9" }
        << QStringList { "Relayhall on vm (10.0.0.9)", "Relayhall on vm (172.16.0.9)" } << true;
    QTest::newRow("one of two interfaces removed")
        << QStringList { "f 2 vm", "r 2 vm 10.0.0.9", "f 3 vm", "r 3 vm 10.0.0.9", "x 3 vm" }
        << QStringList { "Relayhall on vm (10.0.0.9)" } << false;
}

void tst_ServerBrowsing::theListOfServersFound()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, list);
    QFETCH(bool, lastChanged);
    FoundServers found;
    bool changed = false;
    for (const QString &step : std::as_const(steps)) {
        const QStringList words = step.split(u' ');
        const ServiceKey service { words.at(1).toInt(), 0, "Relayhall on " + words.at(2),
                                   QStringLiteral("local") };
        if (words.at(0) == u"f") {
            found.found(service);
            changed = false;
        } else if (words.at(0) == u"r") {
            changed = found.resolved(service, words.at(3), 1000);
        } else {
            changed = found.removed(service);
        }
    }
    QStringList texts;
    for (const FoundServer &server : found.list())
        texts << withoutIsolates(server.text());
    QCOMPARE(texts, list);
    QCOMPARE(changed, lastChanged);
}

namespace {

// The daemon's two ways to a browser: Avahi 0.8 prepares it and starts it when told, an older
// daemon starts it as it is made (and its cache may be told before the answer that names it).
void daemonVersions_data()
{
    QTest::addColumn<bool>("prepares");
    QTest::addColumn<QStringList>("browserCalls");
    QTest::newRow("Avahi 0.8: prepared, then started")
        << true << QStringList { "ServiceBrowserPrepare", "Start" };
    QTest::newRow("an older daemon: started as made")
        << false << QStringList { "ServiceBrowserPrepare", "ServiceBrowserNew" };
}

QStringList browserCalls(const AvahiStandIn &avahi)
{
    QStringList calls = avahi.calls();
    calls.removeIf([](const QString &call) {
        return !call.startsWith(QLatin1String("ServiceBrowser")) && call != QLatin1String("Start");
    });
    return calls;
}

} // namespace

void tst_ServerBrowsing::servicesAppearAndVanish_data()
{
    daemonVersions_data();
}

void tst_ServerBrowsing::servicesAppearAndVanish()
{
    QFETCH(bool, prepares);
    QFETCH(QStringList, browserCalls);
    m_avahi->setPreparesBrowsers(prepares);
    // One there before the browser, told as it starts; one resolved never.
    m_avahi->appear(QStringLiteral("Relayhall on vm"), QStringLiteral("192.168.1.20"));
    m_avahi->appear(QStringLiteral("Relayhall on mute"), QString());
    ServiceBrowser browser(programBus());
    QSignalSpy changed(&browser, &ServiceBrowser::serversChanged);
    browser.start();
    QTRY_COMPARE(browser.servers(),
                 (QList<FoundServer> { { "Relayhall on vm", "192.168.1.20", 1000 } }));

    m_avahi->appear(QStringLiteral("Relayhall on box"), QStringLiteral("192.168.1.21"));
    QTRY_COMPARE(browser.servers().size(), 2);
    QCOMPARE(browser.servers().first(), (FoundServer { "Relayhall on box", "192.168.1.21", 1000 }));

    m_avahi->vanish(QStringLiteral("Relayhall on vm"));
    QTRY_COMPARE(browser.servers(),
                 (QList<FoundServer> { { "Relayhall on box", "192.168.1.21", 1000 } }));
    QCOMPARE(changed.size(), 3);
    QCOMPARE(::browserCalls(*m_avahi), browserCalls);
}

void tst_ServerBrowsing::theDaemonVanishingAndComingBack_data()
{
    daemonVersions_data();
}

void tst_ServerBrowsing::theDaemonVanishingAndComingBack()
{
    QFETCH(bool, prepares);
    QFETCH(QStringList, browserCalls);
    m_avahi->setPreparesBrowsers(prepares);
    m_avahi->appear(QStringLiteral("Relayhall on vm"), QStringLiteral("192.168.1.20"));
    ServiceBrowser browser(programBus());
    browser.start();
    QTRY_COMPARE(browser.servers().size(), 1);
    m_avahi->stop();
    QTRY_COMPARE(browser.servers().size(), 0);
    m_avahi->start();
    QTRY_COMPARE(browser.servers().size(), 1);
    QCOMPARE(m_avahi->browsers(), 1);
    QCOMPARE(::browserCalls(*m_avahi), browserCalls + browserCalls);
}

void tst_ServerBrowsing::theHostBoxOffersTheServersFound()
{
    Setup setup(programBus());
    m_avahi->appear(QStringLiteral("Relayhall on vm"), QStringLiteral("192.168.1.20"), 2,
                    setup.port());
    QAction *open = setup.choices().openAction();
    QTRY_VERIFY(open->isVisible());

    // Alt+Down in the Host box opens the list, the first entry current.
    setup.host()->setFocus();
    QTest::keyClick(setup.host(), Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(setup.choices().isOpen());
    QCOMPARE(setup.listed(), QStringList { "Relayhall on vm (192.168.1.20)" });
    QCOMPARE(setup.choices().listView()->currentIndex().row(), 0);

    // A server that appears while the list is open joins it, ahead of the entry the user is
    // on, which stays current; Enter takes it.
    m_avahi->appear(QStringLiteral("Relayhall on box"), QStringLiteral("192.168.1.21"), 2,
                    setup.port());
    QTRY_COMPARE(setup.listed().size(), 2);
    QCOMPARE(setup.listed().first(), QStringLiteral("Relayhall on box (192.168.1.21)"));
    QCOMPARE(setup.choices().listView()->currentIndex().row(), 1);
    QTest::keyClick(setup.choices().listView(), Qt::Key_Return);
    QVERIFY(!setup.choices().isOpen());
    QCOMPARE(setup.host()->text(), QStringLiteral("192.168.1.20"));

    // The button in the box's edge opens it for the mouse; a click chooses.
    open->trigger();
    QTRY_VERIFY(setup.choices().isOpen());
    QAbstractItemView *view = setup.choices().listView();
    const QModelIndex first = view->model()->index(0, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(first).center());
    QCOMPARE(setup.host()->text(), QStringLiteral("192.168.1.21"));

    // A server that goes away leaves the list; with none left, the button goes.
    m_avahi->vanish(QStringLiteral("Relayhall on box"));
    QTRY_COMPARE(setup.listed(), QStringList { "Relayhall on vm (192.168.1.20)" });
    m_avahi->vanish(QStringLiteral("Relayhall on vm"));
    QTRY_VERIFY(!open->isVisible());
}

void tst_ServerBrowsing::aChosenServerIsJoined()
{
    Setup setup(programBus());
    m_avahi->appear(QStringLiteral("Relayhall on loop"), QStringLiteral("127.0.0.1"), 2,
                    setup.port());
    setup.host()->setText(QStringLiteral("10.9.9.9"));
    QTRY_VERIFY(setup.choices().openAction()->isVisible());
    setup.host()->setFocus();
    QTest::keyClick(setup.host(), Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(setup.choices().isOpen());
    QTest::keyClick(setup.choices().listView(), Qt::Key_Enter);
    QCOMPARE(setup.host()->text(), QStringLiteral("127.0.0.1"));
    QTest::mouseClick(setup.dialog.findChild<QPushButton *>("Command1"), Qt::LeftButton);
    QVERIFY(setup.server.waitFor(1));
    QCOMPARE(setup.server.texts(), QList<QByteArray> { "Connect_User-X" });
    QVERIFY(setup.desktop.boxes.isEmpty());
}

// A join goes to one port: a server announced on another (relayhalld --port 1801) joins
// nobody, and is not offered.
void tst_ServerBrowsing::onlyServersAJoinReachesAreListed()
{
    Setup setup(programBus());
    m_avahi->appear(QStringLiteral("Relayhall on vm"), QStringLiteral("192.168.1.20"), 2,
                    quint16(setup.port() + 1));
    m_avahi->appear(QStringLiteral("Relayhall on box"), QStringLiteral("192.168.1.21"), 2,
                    setup.port());
    QTRY_VERIFY(setup.choices().openAction()->isVisible());
    m_avahi->settle(programBus().connection()); // both are resolved by now
    setup.choices().open();
    QCOMPARE(setup.listed(), QStringList { "Relayhall on box (192.168.1.21)" });
}

void tst_ServerBrowsing::aStrangersNameReadsAsIs_data()
{
    // What the list shows is the name isolated (U+2068 ... U+2069), then the address as it is.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    const auto entry = [](const QString &name) {
        return u'\u2068' + name + u'\u2069' + QStringLiteral(" (127.0.0.1)");
    };
    QTest::newRow("plain") << "Relayhall on vm" << entry("Relayhall on vm");
    // Unisolated, a right-to-left override turns "(127.0.0.1)" into "(1.0.0.721)".
    QTest::newRow("a right-to-left override")
        << QStringLiteral("Relay\u202ehall") << entry("Relayhall");
    QTest::newRow("an embedding never closed")
        << QStringLiteral("\u202bRelay\u202dhall") << entry("Relayhall");
    QTest::newRow("an isolate never closed")
        << QStringLiteral("Relay\u2067hall") << entry("Relayhall");
    QTest::newRow("a closing isolate of its own")
        << QStringLiteral("Relay\u2069hall") << entry("Relayhall");
    QTest::newRow("right-to-left letters")
        << QStringLiteral("\u05e9\u05e8\u05ea") << entry(QStringLiteral("\u05e9\u05e8\u05ea"));
    QTest::newRow("escape and tab")
        << QStringLiteral("a\x1b[31mb\tc") << entry(QStringLiteral("a\\x1b[31mb\\x09c"));
    QTest::newRow("C1 and DEL") << QStringLiteral("a\u009bb\x7f")
                                << entry(QStringLiteral("a\\x9bb\\x7f"));
    QTest::newRow("a line separator")
        << QStringLiteral("a\u2028b") << entry(QStringLiteral("a\\x2028b"));
    // The longest name a service may have: cut in its middle, the address stays in sight.
    QTest::newRow("63 bytes") << QString(63, u'n')
                              << entry(QString(19, u'n') + u'\u2026' + QString(19, u'n'));
    const QString clef = QString::fromUtf8("\U0001D11E");
    QTest::newRow("cut between surrogates")
        << clef.repeated(30) << entry(clef.repeated(9) + u'\u2026' + clef.repeated(9));
}

void tst_ServerBrowsing::aStrangersNameReadsAsIs()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE((FoundServer { name, QStringLiteral("127.0.0.1"), 1000 }.text()), shown);

    // In the Host box's list as a screen reader hears it: the same text.
    Setup setup(programBus());
    m_avahi->appear(name, QStringLiteral("127.0.0.1"), 2, setup.port());
    QTRY_VERIFY(setup.choices().openAction()->isVisible());
    setup.choices().open();
    QAbstractItemView *view = setup.choices().listView();
    QCOMPARE(view->model()->index(0, 0).data(Qt::DisplayRole).toString(), shown);
    QCOMPARE(view->model()->index(0, 0).data(Qt::ToolTipRole).toString(), shown);
    QCOMPARE(view->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
             QString()); // none of its own: the display text is read
}

void tst_ServerBrowsing::browsingEndsWhenTheDialogIsHidden()
{
    Setup setup(programBus());
    m_avahi->appear(QStringLiteral("Relayhall on vm"), QStringLiteral("192.168.1.20"), 2,
                    setup.port());
    QTRY_VERIFY(setup.choices().openAction()->isVisible());
    QCOMPARE(m_avahi->browsers(), 1);
    setup.dialog.hide();
    QTRY_COMPARE(m_avahi->browsers(), 0);
    QVERIFY(!setup.choices().openAction()->isVisible());
    // Shown again, it browses again.
    setup.dialog.show();
    QTRY_VERIFY(setup.choices().openAction()->isVisible());
}

void tst_ServerBrowsing::withoutADaemonTheBoxIsAsBefore_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::newRow("a bus, no daemon") << true;
    QTest::newRow("no bus") << false;
}

void tst_ServerBrowsing::withoutADaemonTheBoxIsAsBefore()
{
    QFETCH(bool, withBus);
    m_avahi->stop();
    Setup setup(withBus ? programBus() : bus::noBus());
    QVERIFY(!setup.choices().openAction()->isVisible());
    setup.host()->setFocus();
    QTest::keyClick(setup.host(), Qt::Key_Down, Qt::AltModifier);
    QVERIFY(!setup.choices().isOpen());
    setup.host()->clear();
    QTest::keyClicks(setup.host(), QStringLiteral("10.0.0.5"));
    QCOMPARE(setup.host()->text(), QStringLiteral("10.0.0.5"));
    QVERIFY(!setup.choices().isOpen());
    QVERIFY(setup.desktop.boxes.isEmpty());
}

QTEST_MAIN(tst_ServerBrowsing)
#include "tst_serverbrowsing.moc"

// Feeds datagrams, from the joined server and from strangers, into the real chat window's
// arrival handler (roster reader and transcript included) and checks its invariants.

#include "chatwindow.h"
#include "desktop.h"
#include "fuzzinput.h"
#include "random.h"
#include "setupdialog.h"
#include "udpendpoint.h"

#include <QApplication>
#include <QUdpSocket>

#include <cstdio>
#include <cstdlib>

namespace {

class QuietDesktop final : public widgets::Desktop
{
public:
    void messageBox(QWidget *, const QString &, Icon, const QString &) override { }
    void requestAttention(QWidget *) override { }
    void endProgram() override { m_ended = true; }
    bool hasEnded() const override { return m_ended; }

private:
    bool m_ended = false;
};

class SteadyRandom final : public wisplet::Random
{
public:
    void reseed() override { m_next = 0.1; }
    double draw() override { return m_next = m_next * 1.7 > 1 ? m_next * 0.3 : m_next * 1.7; }

private:
    double m_next = 0.1;
};

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// One application for the whole run, never destroyed: its caches stay reachable to the end.
QApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_client";
    static char *argv[] = { name, nullptr };
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    application();
    // Where the client's own sends go: a socket of ours that nobody reads.
    static QUdpSocket sink;
    if (sink.state() != QAbstractSocket::BoundState)
        sink.bind(QHostAddress::LocalHost, 0);

    QuietDesktop desktop;
    SteadyRandom random;
    wisplet::frmConfig setup(desktop, random, sink.localPort());
    wisplet::frmMain &chat = setup.chatWindow();
    chat.endpoint().setRemoteHost(QStringLiteral("127.0.0.1"));
    chat.endpoint().setRemotePort(sink.localPort());
    const QString server = QStringLiteral("127.0.0.1");

    FuzzInput input(data, size);
    uint8_t control = 0;
    QByteArray payload;
    while (input.next(control, payload) && !desktop.hasEnded()) {
        const bool fromServer = (control & 3) != 0;
        const QString before = chat.transcript().text();
        const QByteArray userList = chat.strUserList();
        chat.receive(payload, fromServer ? server : QStringLiteral("10.9.9.9"),
                     fromServer ? sink.localPort() : 4242);
        if (!fromServer) {
            check(chat.transcript().text() == before, "a stranger changes no transcript");
            check(chat.strUserList() == userList, "a stranger changes no user list");
        }
        check(chat.transcript().text().size() <= wisplet::Transcript::Limit + payload.size() + 64,
              "transcript within its limit plus one datagram");
        check(chat.strUserList().isEmpty() || chat.strUserList().startsWith("User_"),
              "the last roster is a roster");
        if (control & 0x80)
            QCoreApplication::processEvents();
    }
    return 0;
}

// The real client for the benchmarks: the setup dialog and chat window, joined as "bench",
// offscreen unless the environment names another platform.
//   clientbench <server port>   the intake benchmark: joined to the stand-in server on that
//       port. Each "Close_" it is sent (the end of a trial) is answered, beside the client's own
//       leave notice and farewell, by "count N" from another socket: the datagrams its window has
//       taken in so far.
//   clientbench --flood         the chat window's thread under a flood of 60,000-byte lines, as
//       the relay bench measures the server window's: a stand-in server on a thread of its own
//       answers the join with a roster, floods the client for five seconds and closes it; a 1 ms
//       timer on the window's thread measures how long that thread is ever held. Its lines are one
//       word of 60,000 bytes after "flood: ".
//   clientbench --flood-words   the same with lines of words of one to thirteen letters, which
//       the transcript wraps between.

#include "caretrest.h"
#include "chatwindow.h"
#include "desktop.h"
#include "peerendpoint.h"
#include "random.h"
#include "setupdialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A free port that fits the four-character port field.
quint16 freeShortPort()
{
    for (quint16 p = 9100; p < 9999; ++p) {
        QUdpSocket probe;
        if (probe.bind(QHostAddress::AnyIPv4, p, QAbstractSocket::DontShareAddress))
            return p;
    }
    return 0;
}

void joinAs(wisplet::frmConfig &setup)
{
    setup.findChild<QLineEdit *>("txtUser")->setText(QStringLiteral("bench"));
    setup.findChild<QLineEdit *>("txtLocal")->setText(QString::number(freeShortPort()));
    setup.show();
    setup.Command1_Click();
}

// The stand-in server of the flood: a plain socket on loopback, on a thread of its own.
class FloodServer
{
public:
    explicit FloodServer(bool words)
        : m_words(words)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        timeval wait { 0, 100000 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~FloodServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }
    // Waits for the join, then floods; the application quits at the end.
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    unsigned long long sent() const { return m_sent; }

private:
    void run()
    {
        sockaddr_in client {};
        char buffer[512];
        const auto joinDeadline = Clock::now() + 15s;
        bool joined = false;
        while (!joined && Clock::now() < joinDeadline) {
            socklen_t length = sizeof client;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr *>(&client), &length);
            joined = n > 0 && std::strncmp(buffer, "Connect_", 8) == 0;
        }
        if (joined) {
            send(client, "User_bench;");
            std::this_thread::sleep_for(200ms); // the window settles first
            std::string line;
            for (std::size_t i = 0; line.size() < 60000; ++i)
                line += m_words ? std::string(1 + i * 7 % 13, char('a' + i % 26)) + ' ' : "x";
            line = "flood: " + line.substr(0, 60000);
            const auto end = Clock::now() + 5s;
            while (Clock::now() < end) {
                if (send(client, line))
                    ++m_sent;
                else
                    std::this_thread::sleep_for(50us);
            }
            send(client, "Close_");
            std::this_thread::sleep_for(500ms); // the window takes in what it has been sent
        } else {
            std::printf("    the client did not join\n");
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    bool send(const sockaddr_in &to, const std::string &text)
    {
        return ::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                        sizeof to)
            >= 0;
    }

    const bool m_words;
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<unsigned long long> m_sent { 0 };
};

int flood(QApplication &app, bool words)
{
    std::printf("\n== The chat window's thread under a flood of 60,000-byte lines (%s)\n",
                words ? "words" : "one word");
    FloodServer server(words);
    wisplet::frmConfig setup(widgets::systemDesktop(), wisplet::systemRandom(), server.port());
    quint64 taken = 0;
    QObject::connect(&setup.chatWindow().endpoint(), &net::PeerEndpoint::DataArrival, &app,
                     [&] { ++taken; });

    // Each firing's lateness past its 1 ms interval: the time the window's thread was held.
    std::vector<double> lateMs;
    lateMs.reserve(1 << 20);
    QTimer probe;
    QElapsedTimer sinceLast;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sinceLast.isValid())
            lateMs.push_back(std::max(0.0, double(sinceLast.nsecsElapsed()) / 1e6 - 1.0));
        sinceLast.start();
    });
    joinAs(setup);
    server.start();
    probe.start(1);
    const int status = app.exec();
    std::printf("    %llu lines of 60,000 bytes offered in 5 s, %llu taken in by the window\n",
                server.sent(), static_cast<unsigned long long>(taken));
    if (!lateMs.empty()) {
        std::sort(lateMs.begin(), lateMs.end());
        std::printf("    chat window thread held: p99 %.1f ms, longest %.1f ms, over %zu timer "
                    "firings (goal: longest <= 16)\n",
                    lateMs[std::min(lateMs.size() - 1, lateMs.size() * 99 / 100)], lateMs.back(),
                    lateMs.size());
    }
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (std::strcmp(argv[1], "--flood") == 0 || std::strcmp(argv[1], "--flood-words") == 0)
        return flood(app, std::strcmp(argv[1], "--flood-words") == 0);

    const quint16 serverPort = quint16(std::atoi(argv[1]));
    wisplet::frmConfig setup(widgets::systemDesktop(), wisplet::systemRandom(), serverPort);
    QUdpSocket report;
    quint64 taken = 0;
    net::PeerEndpoint &endpoint = setup.chatWindow().endpoint();
    // Connected after the window's own handler, so a count goes out once the window has
    // handled the datagram.
    QObject::connect(&endpoint, &net::PeerEndpoint::DataArrival, &report, [&] {
        ++taken;
        if (endpoint.GetData() == "Close_")
            report.writeDatagram("count " + QByteArray::number(taken), QHostAddress::LocalHost,
                                 serverPort);
    });
    const widgets::CaretRest caret; // as the program has it
    joinAs(setup);
    return app.exec();
}

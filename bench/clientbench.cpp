// The real client for the intake benchmark: the setup dialog and chat window, joined as "bench"
// to the stand-in server on the port given, offscreen unless the environment names another
// platform. Each "Close_" it is sent (the end of a trial) is answered, beside the client's own
// leave notice and farewell, by "count N" from another socket: the datagrams its window has
// taken in so far.
//   clientbench <server port>

#include "chatwindow.h"
#include "desktop.h"
#include "random.h"
#include "setupdialog.h"
#include "peerendpoint.h"

#include <QApplication>
#include <QLineEdit>
#include <QUdpSocket>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const quint16 serverPort = quint16(std::atoi(argv[1]));
    wisplet::frmConfig setup(widgets::systemDesktop(), wisplet::systemRandom(), serverPort);

    // A free port that fits the four-character port field.
    quint16 localPort = 0;
    for (quint16 p = 9100; p < 9999 && localPort == 0; ++p) {
        QUdpSocket probe;
        if (probe.bind(QHostAddress::AnyIPv4, p, QAbstractSocket::DontShareAddress))
            localPort = p;
    }
    setup.findChild<QLineEdit *>("txtUser")->setText(QStringLiteral("bench"));
    setup.findChild<QLineEdit *>("txtLocal")->setText(QString::number(localPort));
    setup.show();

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
    setup.Command1_Click();
    return app.exec();
}

// relayhallctl: the operator's console of relayhalld. It sends one command to the server's
// control socket, and shows the answer for a terminal or, with --json, as one JSON document.

#include "consolecommand.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QByteArray out;
    QByteArray err;
    const int status = console::runConsole(app.arguments(), out, err);
    std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
    std::fwrite(err.constData(), 1, std::size_t(err.size()), stderr);
    return status;
}

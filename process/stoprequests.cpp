/*
 * Carries SIGTERM, SIGINT and SIGHUP into the Qt event loop. The handler writes the signal number
 * as one byte to a socket pair, and a notifier on the other end has readRequest() emit it. The
 * pair is global because a plain handler gets no object pointer.
 */
#include "stoprequests.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace process {
namespace {

constexpr int StopSignals[] = { SIGTERM, SIGINT, SIGHUP };
int pipeEnds[2] = { -1, -1 };

// Only what is safe in a signal handler: the number goes down a pipe to the event loop.
void onSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

StopRequests::StopRequests(QObject *parent)
    : QObject(parent)
{
    // Both ends are non-blocking: a full pipe cannot stall the handler, and readRequest() stops
    // once it is empty. If this fails, no handler is installed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopRequests::readRequest);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : StopSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

StopRequests::~StopRequests()
{
    // The default actions return first, so that a later signal does not write to a closed end.
    for (const int signalNumber : StopSignals)
        ::signal(signalNumber, SIG_DFL);
    for (int &end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void StopRequests::readRequest()
{
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1)
        emit stopRequested(byte);
}

} // namespace process

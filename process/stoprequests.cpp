#include "stoprequests.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace process {
namespace {

constexpr int StopSignals[] = { SIGTERM, SIGINT, SIGHUP };
int pipeEnds[2] = { -1, -1 };

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : StopSignals)
        sigaddset(&set, signalNumber);
    return set;
}

bool heldByThisThread()
{
    sigset_t held;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &held);
    for (const int signalNumber : StopSignals) {
        if (sigismember(&held, signalNumber) != 1)
            return false;
    }
    return true;
}

// Only what is safe in a signal handler: the number goes down a pipe to the event loop.
void onSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

void holdStopSignals()
{
    const sigset_t set = stopSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopRequests::StopRequests(QObject *parent)
    : QObject(parent)
{
    if (heldByThisThread()) {
        const sigset_t set = stopSet();
        m_signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (m_signalFd < 0)
            return;
        m_notifier = new QSocketNotifier(m_signalFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &StopRequests::readRequest);
        return;
    }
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
    if (m_signalFd >= 0) {
        // The signals stay held: what comes from now on, or came after the request served,
        // waits unseen to the end.
        ::close(m_signalFd);
        return;
    }
    for (const int signalNumber : StopSignals)
        ::signal(signalNumber, SIG_DFL);
    for (int &end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void StopRequests::stopListening()
{
    if (m_notifier != nullptr)
        m_notifier->setEnabled(false);
}

void StopRequests::readRequest()
{
    if (m_signalFd >= 0) {
        // One at a time: the notifier comes again for the next.
        signalfd_siginfo info {};
        if (::read(m_signalFd, &info, sizeof info) != ssize_t(sizeof info))
            return;
        m_sender = { qint64(info.ssi_pid), info.ssi_code == SI_QUEUE, info.ssi_int };
        emit stopRequested(int(info.ssi_signo));
        return;
    }
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1)
        emit stopRequested(byte);
}

} // namespace process

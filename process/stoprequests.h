#pragma once

#include <QObject>

class QSocketNotifier;

namespace process {

// The system's requests that the program stop (SIGTERM from a logout, a shutdown, a service
// manager or kill; SIGINT from a terminal; SIGHUP when the session ends), raised as a signal on
// the event loop. One at a time in a process. Where the program holds the stop signals back from
// its start (holdStopSignals), they are read from a signalfd; otherwise a handler takes them.
class StopRequests final : public QObject
{
    Q_OBJECT
public:
    explicit StopRequests(QObject *parent = nullptr);
    ~StopRequests() override;

signals:
    void stopRequested(int signalNumber);

private:
    void readRequest();

    QSocketNotifier *m_notifier = nullptr;
    int m_signalFd = -1;
};

// Called first in main, before any thread is made: every thread of the program then holds the
// stop signals back (a thread starts with its maker's mask), so that none is taken by a default
// or a handler on some thread, and a StopRequests made later reads them. Kept across an exec,
// the mask and what is pending make a signal that comes while the program executes itself anew
// wait for the new program. Not for a program that starts others: they would hold them too.
void holdStopSignals();

} // namespace process

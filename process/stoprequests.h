#pragma once

#include <QObject>

class QSocketNotifier;

namespace process {

// The system's requests that the program stop (SIGTERM from a logout, a shutdown, a service
// manager or kill; SIGINT from a terminal; SIGHUP when the session ends), raised as a signal on
// the event loop. One at a time in a process. Where the program holds the stop signals back from
// its start (holdStopSignals), they are read from a signalfd; otherwise a handler takes them.
//
// Read from a signalfd, one request is raised at a time: the next waits in the process until
// the event loop runs again, so that a receiver that executes the program anew leaves it to the
// new program. Ended, it leaves the stop signals held: one that comes at the end waits there
// unseen instead of ending the process by its default.
class StopRequests final : public QObject
{
    Q_OBJECT
public:
    // Who sent the last request, where the system says (a signalfd): the sending process, and,
    // for a signal queued with a value (sigqueue), that value.
    struct Sender
    {
        qint64 pid = 0;
        bool queued = false;
        int value = 0;
    };

    explicit StopRequests(QObject *parent = nullptr);
    ~StopRequests() override;

    const Sender &lastSender() const { return m_sender; }
    // No request is raised from now on; they wait, held, to the end.
    void stopListening();

signals:
    void stopRequested(int signalNumber);

private:
    void readRequest();

    QSocketNotifier *m_notifier = nullptr;
    int m_signalFd = -1;
    Sender m_sender;
};

// Called first in main, before any thread is made: every thread of the program then holds the
// stop signals back (a thread starts with its maker's mask), so that none is taken by a default
// or a handler on some thread, and a StopRequests made later reads them. Kept across an exec,
// the mask and what is pending make a signal that comes while the program executes itself anew
// wait for the new program. Not for a program that starts others: they would hold them too.
void holdStopSignals();

} // namespace process

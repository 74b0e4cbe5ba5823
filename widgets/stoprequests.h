#pragma once

#include <QObject>

class QSocketNotifier;

namespace widgets {

// The system's requests that the program stop (SIGTERM from a logout, a shutdown, a service
// manager or kill; SIGINT from a terminal; SIGHUP when the session ends), raised as a signal on
// the user-interface thread. One at a time in a process.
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
};

// Ends the program as its user would on every request to stop and at the end of the desktop
// session: every window is closed, so that each runs its closing handler (the server tells its
// users, the client says farewell), then the program ends.
void closeWindowsOnStop(QObject *owner);

} // namespace widgets

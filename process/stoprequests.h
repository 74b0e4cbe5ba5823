#pragma once

#include <QObject>

class QSocketNotifier;

namespace process {

// The system's requests that the program stop (SIGTERM from a logout, a shutdown, a service
// manager or kill; SIGINT from a terminal; SIGHUP when the session ends), raised as a signal on
// the event loop. One at a time in a process.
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

} // namespace process

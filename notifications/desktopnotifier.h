#pragma once

#include "messagebus.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace notifications {

// The program as a notification names it: its name, its icon and its desktop entry.
struct NotifyingProgram
{
    QString name;
    QString icon;
    QString desktopEntry;
};

// Desktop notifications through the freedesktop notification service on the session bus. One
// is open at a time: the next replaces it, and a burst is told at most once a pace, with its
// last text, so that a flood of lines gives a few notifications, not one a line. Choosing it
// (its default action) is reported by activated(). Every call is asynchronous: without a
// service, or with one that never answers, nothing waits, and one line on standard error says
// so, once.
class DesktopNotifier final : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultPaceMs = 1000;

    // The bus outlives the notifier.
    DesktopNotifier(bus::MessageBus &bus, const NotifyingProgram &program,
                    int paceMs = DefaultPaceMs, QObject *parent = nullptr);

    // Both plain text.
    void notify(const QString &summary, const QString &body);

signals:
    // The user chose the open notification.
    void activated();

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    void busSettled();
    void sendPending();
    void complain(const QString &why);

    bus::MessageBus &m_bus;
    const NotifyingProgram m_program;
    QTimer m_pace;
    struct Text
    {
        QString summary;
        QString body;
    };
    std::optional<Text> m_pending;
    bool m_calling = false;
    uint m_openId = 0; // the notification open now, 0 for none
    QDBusServiceWatcher *m_owners = nullptr; // of the service, on the bus's connection now
    bool m_complained = false;
};

} // namespace notifications

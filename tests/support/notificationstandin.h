#pragma once

#include "privatebus.h"

#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A stand-in for the desktop's notification service on a private bus: every Notify call
// recorded and answered (or, silent, never answered), the user's choice of a notification and
// its closing sent as the service would.
class NotificationStandIn final : public QDBusVirtualObject
{
    Q_OBJECT
public:
    explicit NotificationStandIn(PrivateBus &bus, bool silent = false);
    ~NotificationStandIn() override;

    struct Call
    {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0; // what the answer gave it
    };
    QList<Call> calls;
    // Calls whose arguments did not have the service's types, as their signatures.
    QStringList refused;

    // The user clicks the notification: its default action.
    void choose(uint id);
    // The user dismisses it.
    void dismiss(uint id);
    // Returns once `from` has had everything the service sent it before the call: a round trip
    // through the service, the sentinel of a check that something came first.
    void settle(const QDBusConnection &from);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    void emitSignal(const char *name, const QVariantList &arguments);

    PrivateBus &m_bus;
    const bool m_silent;
    uint m_lastId = 0;
};

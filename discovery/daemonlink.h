#pragma once

#include "messagebus.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantList>

#include <functional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace discovery {

// Whether a reply is the answer, with at least `values` values (not an error).
bool isAnswer(const QDBusMessage &reply, qsizetype values = 1);

// The Avahi daemon on one bus: whether it is there, and calls to it that never wait. A reply
// (or its error) is handed over later, on this object's thread; none comes once it is gone.
// Until the bus has answered, there is no daemon to call.
class DaemonLink final : public QObject
{
    Q_OBJECT
public:
    // The bus outlives the link.
    explicit DaemonLink(bus::MessageBus &bus, QObject *parent = nullptr);

    // The bus answered, or it is known that there is none.
    bool isSettled() const { return m_settled; }
    // The bus itself is there (the daemon may not be).
    bool hasBus() const { return m_bus.isConnected(); }
    QDBusConnection &bus() { return m_bus; }

    using Reply = std::function<void(const QDBusMessage &reply)>;
    void call(const QString &path, const char *interface, const char *method,
              const QVariantList &arguments, Reply reply = {});
    // A call of the daemon's own object (Avahi calls it its server).
    void callDaemon(const char *method, const QVariantList &arguments, Reply reply);

signals:
    // The bus answered (hasBus()), or it is known that there is none; and again at every change
    // of the bus after (lost, or back), each time after vanished().
    void settled();
    // The daemon took its name on the bus (started, or started again).
    void appeared();
    // The daemon left the bus, or the bus was lost: everything it held for us is gone.
    void vanished();

private:
    void attach(const QDBusConnection &bus);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_settled = false;
};

} // namespace discovery

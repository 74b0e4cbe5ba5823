#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantList>

#include <functional>

class QDBusMessage;

namespace discovery {

// A bus where no daemon can be reached: what the tests and the benchmarks give the programs.
QDBusConnection noBus();

// Whether a reply is the answer, with at least `values` values (not an error).
bool isAnswer(const QDBusMessage &reply, qsizetype values = 1);

// The Avahi daemon on one bus: whether it is there, and calls to it that never wait. A reply
// (or its error) is handed over later, on this object's thread; none comes once it is gone.
class DaemonLink final : public QObject
{
    Q_OBJECT
public:
    explicit DaemonLink(const QDBusConnection &bus, QObject *parent = nullptr);

    // The bus itself is there (the daemon may not be).
    bool hasBus() const { return m_bus.isConnected(); }
    QDBusConnection &bus() { return m_bus; }

    using Reply = std::function<void(const QDBusMessage &reply)>;
    void call(const QString &path, const char *interface, const char *method,
              const QVariantList &arguments, Reply reply = {});
    // A call of the daemon's server object.
    void callServer(const char *method, const QVariantList &arguments, Reply reply);

signals:
    // The daemon took its name on the bus (started, or started again).
    void appeared();
    // The daemon left the bus: everything it held for us is gone.
    void vanished();

private:
    QDBusConnection m_bus;
};

} // namespace discovery

#pragma once

#include "messagebus.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

#include "privatebus.h"

class QDBusServiceWatcher;

// A stand-in for the Avahi daemon on a private bus: the calls of its D-Bus interface that the
// programs make, answered from what the test sets. It publishes nothing for real: the services
// "on the network" are the test's, and what a program publishes is recorded.
class AvahiStandIn final : public QDBusVirtualObject
{
    Q_OBJECT
public:
    explicit AvahiStandIn(PrivateBus &bus);
    ~AvahiStandIn() override;

    // Takes the daemon's name on the bus, as a freshly started daemon (with nothing of before).
    void start();
    // Leaves the bus: the daemon ended, and everything it held with it.
    void stop();
    bool isRunning() const { return !m_connectionName.isEmpty(); }

    // The daemon's own state; a change is told to the programs.
    void setServerState(int state);
    // Whether it has Avahi 0.8's calls that make a browser without starting it
    // (ServiceBrowserPrepare, then the browser's Start), as it has unless told otherwise.
    void setPreparesBrowsers(bool prepares) { m_prepares = prepares; }
    // The daemon's calls that programs made, by name, in order.
    QStringList calls() const { return m_calls; }

    // What the programs publish: every service of a committed group that took.
    struct Published
    {
        QString name;
        QString type;
        quint16 port = 0;
        friend bool operator==(const Published &, const Published &) = default;
    };
    QList<Published> published() const;
    // A server's service as it should be published.
    static Published relayhall(const QString &name, quint16 port);
    // The entry groups that programs hold, committed or not.
    int groups() const { return int(m_groups.size()); }
    // A name that another machine holds, so that a commit of it collides; or that another
    // program on this machine holds, so that adding it is refused.
    void takeOnNetwork(const QString &name) { m_takenOnNetwork.insert(name); }
    void takeHere(const QString &name) { m_takenHere.insert(name); }

    // A service on the network, told to every started browser of its type: at once to those
    // there, and at their start to later ones (for a browser made by ServiceBrowserNew, before
    // the answer that names it, as the daemon may).
    // An empty address: found, but it never resolves. It resolves to the port it was published
    // on.
    void appear(const QString &name, const QString &address, int interface = 2,
                quint16 port = 1000);
    void vanish(const QString &name, int interface = 2);
    // The browsers that programs hold open.
    int browsers() const { return int(m_browsers.size()); }

    // Returns once the stand-in has answered everything sent on `from` before the call, and
    // `from` has handed over the answers: then once more, for what was sent in answer to those.
    // The sentinel of a check that nothing came.
    void settle(const QDBusConnection &from);

    // The calls whose arguments did not have the daemon's types, as "Member(signature)": the
    // daemon refuses them.
    QStringList refusedCalls() const { return m_refused; }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    struct Group
    {
        QString owner;
        QList<Published> services;
        bool established = false;
    };
    struct Browser
    {
        QString owner;
        QString type;
        bool started = true;
    };
    struct Service
    {
        QString name;
        QString address;
        int interface = 0;
        quint16 port = 0;
    };
    QDBusConnection connection() const;
    void tellBrowser(const QString &path, const Browser &browser, const char *signal,
                     const Service &service) const;
    bool hasTheDaemonsSignature(const QDBusMessage &message);
    bool handleServer(const QDBusMessage &message);
    bool handleGroup(const QDBusMessage &message);
    bool handleBrowser(const QDBusMessage &message);

    void forgetOwner(const QString &owner);

    PrivateBus &m_bus;
    QString m_connectionName;
    // The programs that hold groups or browsers: what a program held goes when it leaves the
    // bus, as with the daemon.
    std::unique_ptr<QDBusServiceWatcher> m_owners;
    int m_starts = 0;
    int m_serverState = 2;
    int m_objects = 0;
    QMap<QString, Group> m_groups;
    QMap<QString, Browser> m_browsers;
    QList<Service> m_network;
    QSet<QString> m_takenOnNetwork;
    QSet<QString> m_takenHere;
    QStringList m_refused;
    QStringList m_calls;
    bool m_prepares = true;
};

// A private bus with the stand-in running on it, and the bus the program under test is given.
struct AvahiOnPrivateBus
{
    AvahiOnPrivateBus() { avahi.start(); }
    PrivateBus bus;
    AvahiStandIn avahi { bus };
    bus::MessageBus program { bus.connect(QStringLiteral("program")) };
    bus::MessageBus &programBus() { return program; }
};

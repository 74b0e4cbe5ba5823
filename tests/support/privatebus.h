#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A message bus of the test's own: a dbus-daemon on a socket in a temporary folder, which ends
// with the fixture, and keeps its address when restarted. Nothing on it but what the test puts
// there.
class PrivateBus
{
public:
    PrivateBus();
    // A bus to listen at a socket path that the test chooses, in a folder that need not be
    // there yet: not started until start().
    explicit PrivateBus(const QString &socketPath);
    ~PrivateBus();

    static QString addressOf(const QString &socketPath)
    {
        return QStringLiteral("unix:path=") + socketPath;
    }

    bool isRunning() const { return !m_address.isEmpty(); }
    // The address, as DBUS_SYSTEM_BUS_ADDRESS gives it to a program.
    QString address() const { return m_address; }
    // A new connection to the bus under that name, closed with the fixture (or by close()).
    QDBusConnection connect(const QString &name);
    void close(const QString &name);
    // Ends the bus daemon, which ends every connection to it, and starts it again at the same
    // address: as a restart of the system's bus does.
    void restart();
    // Starts the daemon; false when it did not come up.
    bool start();
    // Ends the daemon, as a stop does (its socket goes with it), or with SIGKILL, as a crash
    // does (its socket stays, refusing).
    enum class End { Stop, Crash };
    void stop(End end = End::Stop);

private:
    void writeConfig();

    QTemporaryDir m_folder;
    QString m_socketPath;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

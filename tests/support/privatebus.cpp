#include "privatebus.h"

#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

PrivateBus::PrivateBus()
    : m_socketPath(m_folder.filePath(QStringLiteral("bus")))
{
    writeConfig();
    start();
}

PrivateBus::PrivateBus(const QString &socketPath)
    : m_socketPath(socketPath)
{
    writeConfig();
}

void PrivateBus::writeConfig()
{
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(
        QStringLiteral(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(m_socketPath)
            .toUtf8());
}

bool PrivateBus::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        return false;
    // The bus ends with the test, also with one that crashes.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_daemon.start(
        program,
        { QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
          QStringLiteral("--config-file=") + m_folder.filePath(QStringLiteral("bus.conf")) });
    m_address.clear();
    while (m_daemon.waitForReadyRead(5000)) {
        if (m_daemon.canReadLine()) {
            // Its socket, without the daemon's id: the address stays true across a restart,
            // as the system bus's does.
            m_daemon.readLine();
            m_address = addressOf(m_socketPath);
            break;
        }
    }
    return isRunning();
}

void PrivateBus::stop(End end)
{
    for (const QString &name : std::exchange(m_names, {}))
        QDBusConnection::disconnectFromBus(name);
    if (end == End::Crash)
        m_daemon.kill();
    else
        m_daemon.terminate();
    m_daemon.waitForFinished(5000);
    m_address.clear();
}

void PrivateBus::restart()
{
    stop();
    start();
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : std::as_const(m_names))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    m_names.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

void PrivateBus::close(const QString &name)
{
    // Forgotten here, so the destructor does not disconnect the name a second time.
    m_names.removeAll(name);
    QDBusConnection::disconnectFromBus(name);
}

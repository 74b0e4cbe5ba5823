#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

// A message bus that accepts every connection and never answers, as a bus daemon that is
// stopped or wedged (during an upgrade, say) does.
class HungBus
{
public:
    HungBus()
    {
        m_server.listen(m_folder.filePath(QStringLiteral("bus")));
        // Taken and kept open: the client waits for an answer that never comes.
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
            while (QLocalSocket *client = m_server.nextPendingConnection())
                ++m_connections, client->setParent(&m_server);
        });
    }
    bool isListening() const { return m_server.isListening(); }
    // The address, as DBUS_SYSTEM_BUS_ADDRESS gives it to a program.
    QString address() const { return QStringLiteral("unix:path=") + m_server.fullServerName(); }
    int connections() const { return m_connections; }

private:
    QTemporaryDir m_folder;
    QLocalServer m_server;
    int m_connections = 0;
};

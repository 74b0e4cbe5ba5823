#include "stallingbus.h"

#include "buswire.h"

StallingBus::StallingBus(Stage stage)
    : m_stage(stage)
{
    m_server.listen(m_folder.filePath(QStringLiteral("bus")));
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            accept(socket);
    });
}

void StallingBus::accept(QLocalSocket *socket)
{
    socket->setParent(&m_server); // kept open: the client waits on it
    Client client;
    client.first = ++m_accepted == 1;
    m_clients.insert(socket, client);
    QObject::connect(socket, &QLocalSocket::disconnected, &m_server, [this, socket] {
        if (m_stage == Stage::Flood && m_clients.value(socket).flooded < FloodBytes)
            ++m_floodsCutShort;
        m_clients.remove(socket);
        socket->deleteLater();
    });
    if (m_stage == Stage::Flood) {
        ++m_stalled;
        QObject::connect(socket, &QLocalSocket::bytesWritten, &m_server,
                         [this, socket] { flood(socket); });
        flood(socket);
        return;
    }
    QObject::connect(socket, &QLocalSocket::readyRead, &m_server, [this, socket] { read(socket); });
}

void StallingBus::flood(QLocalSocket *socket)
{
    constexpr qsizetype Chunk = 65536;
    const auto client = m_clients.find(socket);
    if (client == m_clients.end() || client->flooded >= FloodBytes
        || socket->bytesToWrite() > Chunk)
        return;
    socket->write(QByteArray(Chunk, 'x'));
    client->flooded += Chunk;
}

void StallingBus::read(QLocalSocket *socket)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return;
    client->received += socket->readAll();
    if (!client->begun) {
        // The client's NUL and AUTH line, then, answered, its BEGIN.
        const qsizetype end = client->received.indexOf("\r\n");
        if (end < 0)
            return;
        const QByteArray line = client->received.left(end);
        client->received.remove(0, end + 2);
        if (line.contains("AUTH")) {
            if (m_stage == Stage::AtAuthentication) {
                ++m_stalled;
                return;
            }
            socket->write("OK 0123456789abcdef0123456789abcdef\r\n");
            return read(socket);
        }
        if (line == "BEGIN") {
            client->begun = true;
            if (m_stage == Stage::AfterAuthentication
                || (m_stage == Stage::AfterTheGreeting && !client->first))
                ++m_stalled;
            if (m_stage == Stage::GarbageAtHello) {
                ++m_stalled;
                socket->write(QByteArray(64, '\x7f'));
            }
        }
        if (line.startsWith("NEGOTIATE_UNIX_FD"))
            socket->write("AGREE_UNIX_FD\r\n");
        if (!client->begun)
            return read(socket);
    }
    readMessages(socket, *client);
}

void StallingBus::readMessages(QLocalSocket *socket, Client &client)
{
    const bool answersAll = m_stage == Stage::AfterTheGreeting && client.first;
    if (m_stage != Stage::AtFirstCall && !answersAll)
        return; // whatever else comes, nothing is answered
    while (client.received.size() >= bus::wire::FixedHeader) {
        const std::optional<bus::wire::Header> header = bus::wire::header(client.received, 1 << 20);
        if (!header || client.received.size() < header->size)
            return;
        client.received.remove(0, header->size);
        if (header->kind != bus::wire::Kind::MethodCall)
            continue;
        if (++client.calls == 1 || answersAll) // Hello, or every call
            socket->write(bus::wire::methodReturn(quint32(client.calls), header->serial, ":1.1",
                                                  client.calls == 1 ? ":1.1" : "0123"));
        else if (client.calls == 2)
            ++m_stalled;
    }
}

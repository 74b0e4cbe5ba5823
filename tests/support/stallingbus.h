#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QTemporaryDir>

// A message bus that accepts every connection and stalls, or goes wrong, at one stage of the
// handshake a client makes: as a bus daemon that is stopped, wedged, half restarted or not a
// bus at all does. A client that gets past its stall point is not there: a bus that answers
// everything is the real one (PrivateBus).
class StallingBus
{
public:
    enum class Stage {
        AtAuthentication, // never answers the client's AUTH line
        AfterAuthentication, // answers OK, then never answers Hello
        GarbageAtHello, // answers OK, then Hello with bytes that are no message
        AtFirstCall, // answers OK and Hello, never the call after it
        Flood, // sends megabytes with no line end, whatever the client says
        // answers its first client in full (a greeting's two calls), then stalls every later one
        // after AUTH: a bus that wedges between a greeting and the toolkit's connection
        AfterTheGreeting,
    };
    // The most a flood sends a connection.
    static constexpr qsizetype FloodBytes = qsizetype(8) << 20;

    explicit StallingBus(Stage stage);
    bool isListening() const { return m_server.isListening(); }
    // The address, as DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS give it to a program.
    QString address() const { return QStringLiteral("unix:path=") + m_server.fullServerName(); }
    // Connections that came to the stall point: the client waits there, or has the garbage.
    int stalled() const { return m_stalled; }
    // Floods that the client ended (closed its end) before they were all sent.
    int floodsCutShort() const { return m_floodsCutShort; }

private:
    struct Client
    {
        bool first = false; // the bus's first client
        QByteArray received;
        bool begun = false; // past BEGIN: messages from here on
        int calls = 0;
        qsizetype flooded = 0;
    };
    void accept(QLocalSocket *socket);
    void read(QLocalSocket *socket);
    void readMessages(QLocalSocket *socket, Client &client);
    void flood(QLocalSocket *socket);

    const Stage m_stage;
    QTemporaryDir m_folder;
    QLocalServer m_server;
    QMap<QLocalSocket *, Client> m_clients;
    int m_stalled = 0;
    int m_floodsCutShort = 0;
    int m_accepted = 0;
};

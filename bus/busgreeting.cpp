/*
 * Finds the first local socket in a D-Bus address and checks that a bus answers there. The caller
 * passes what localBusSocket found to start; once connected, the greeting writes the
 * authentication line, gathers the reply and emits one outcome. Socket signals drive these steps,
 * and m_done is never reset, so an object reports only once.
 */
#include "busgreeting.h"

#include <QStringList>

#include <unistd.h>

namespace bus {

namespace {

// A D-Bus address value with its %XX escapes undone.
QString unescaped(QStringView value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value.toUtf8()));
}

} // namespace

std::optional<LocalBusSocket> localBusSocket(const QString &address)
{
    for (const QString &entry : address.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = entry.indexOf(u':');
        if (colon < 0 || QStringView(entry).left(colon) != u"unix")
            continue;
        for (const QString &pair : entry.mid(colon + 1).split(u',', Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(u'=');
            if (equals < 0)
                continue;
            const QStringView key = QStringView(pair).left(equals);
            // Unescaped only after the splits, so a %2C in a path becomes a comma in the name
            // instead of ending the pair.
            const QString value = unescaped(QStringView(pair).mid(equals + 1));
            if (value.isEmpty())
                continue;
            if (key == u"path")
                return LocalBusSocket { value, false };
            if (key == u"abstract")
                return LocalBusSocket { value, true };
        }
    }
    return std::nullopt;
}

QByteArray busAuthentication(uint uid)
{
    // The NUL is built by length, since a plain literal would end at it. Uid 1000 is sent as the
    // hex of its digits, 31303030.
    return QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(uid).toHex() + "\r\n";
}

BusGreeting::BusGreeting(QObject *parent)
    : QObject(parent)
{
    const auto finish = [this](bool alive) {
        if (m_done)
            return;
        // Set before abort(), whose disconnected signal can re-enter finish and would otherwise
        // report a refusal first.
        m_done = true;
        m_socket.abort();
        if (alive)
            emit answered();
        else
            emit refused();
    };
    connect(&m_socket, &QLocalSocket::connected, this,
            [this] { m_socket.write(busAuthentication(::getuid())); });
    connect(&m_socket, &QLocalSocket::readyRead, this, [this, finish] {
        // Kept across reads, so a line end split between two of them is still found.
        m_received += m_socket.readAll();
        // Any whole line is an answer (OK, or REJECTED with what the bus takes): it lives.
        if (m_received.contains("\r\n"))
            finish(true);
    });
    connect(&m_socket, &QLocalSocket::errorOccurred, this, [finish] { finish(false); });
    connect(&m_socket, &QLocalSocket::disconnected, this, [finish] { finish(false); });
}

void BusGreeting::start(const LocalBusSocket &socket)
{
    m_socket.setSocketOptions(socket.abstract ? QLocalSocket::AbstractNamespaceOption
                                              : QLocalSocket::NoOptions);
    m_socket.connectToServer(socket.name);
}

} // namespace bus

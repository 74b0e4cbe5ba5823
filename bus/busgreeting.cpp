#include "busgreeting.h"

#include "buswire.h"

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
    connect(&m_socket, &QLocalSocket::connected, this, &BusGreeting::connected);
    connect(&m_socket, &QLocalSocket::readyRead, this, &BusGreeting::readAnswers);
    connect(&m_socket, &QLocalSocket::errorOccurred, this, [this] { finish(false); });
    connect(&m_socket, &QLocalSocket::disconnected, this, [this] { finish(false); });
}

BusGreeting::~BusGreeting()
{
    disconnect(&m_socket, nullptr, this, nullptr);
}

void BusGreeting::start(const LocalBusSocket &socket)
{
    m_socket.setSocketOptions(socket.abstract ? QLocalSocket::AbstractNamespaceOption
                                              : QLocalSocket::NoOptions);
    m_socket.connectToServer(socket.name);
}

void BusGreeting::connected()
{
    m_stage = Stage::Authenticating;
    m_socket.write(busAuthentication(::getuid()));
}

void BusGreeting::readAnswers()
{
    while (m_stage == Stage::Authenticating ? readAuthentication()
               : m_stage == Stage::Calling  ? readMessage()
                                            : false) { }
}

// The bus's answer to the authentication, a line: OK and its id, then our calls go out.
bool BusGreeting::readAuthentication()
{
    // A byte at a time up to the line's end: whatever follows it is the bus's messages.
    while (m_received.size() < LineLimit && m_socket.bytesAvailable() > 0
           && !m_received.endsWith("\r\n"))
        m_received += m_socket.read(1);
    if (!m_received.endsWith("\r\n")) {
        if (m_received.size() >= LineLimit)
            finish(false); // no line: no bus
        return false;
    }
    if (!m_received.startsWith("OK ")) {
        finish(false); // refused, or garbage
        return false;
    }
    m_received.clear();
    m_stage = Stage::Calling;
    const QByteArray busName = "org.freedesktop.DBus";
    const wire::Call hello { "/org/freedesktop/DBus", busName, busName, "Hello" };
    const wire::Call getId { "/org/freedesktop/DBus", busName, busName, "GetId" };
    m_socket.write("BEGIN\r\n" + wire::methodCall(1, hello) + wire::methodCall(2, getId));
    return true;
}

// One message from the bus, read only once it has come whole: the answers to Hello and to the
// next call, and whatever signals the bus sends meanwhile.
bool BusGreeting::readMessage()
{
    if (m_received.size() < wire::FixedHeader) {
        m_received += m_socket.read(wire::FixedHeader - m_received.size());
        if (m_received.size() < wire::FixedHeader)
            return false;
    }
    const std::optional<wire::Header> header = wire::header(m_received, MessageLimit);
    if (!header) {
        finish(false);
        return false;
    }
    if (m_received.size() < header->size) {
        m_received += m_socket.read(header->size - m_received.size());
        if (m_received.size() < header->size)
            return false;
    }
    m_received.clear();
    if (header->kind == wire::Kind::Error) {
        finish(false);
        return false;
    }
    if (header->kind == wire::Kind::MethodReturn && ++m_answers == 2) {
        finish(true);
        return false;
    }
    return true;
}

void BusGreeting::finish(bool alive)
{
    if (m_stage == Stage::Done)
        return;
    m_stage = Stage::Done;
    m_received.clear();
    m_socket.abort();
    if (alive)
        emit answered();
    else
        emit refused();
}

} // namespace bus

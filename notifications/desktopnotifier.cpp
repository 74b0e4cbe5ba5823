#include "desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QLoggingCategory>
#include <QVariantMap>

namespace notifications {

// Why the desktop is told nothing (QT_LOGGING_RULES can silence it).
Q_LOGGING_CATEGORY(lcNotifications, "wisplet.notifications")

namespace {

// The desktop's notification service, by its well-known names.
constexpr char Service[] = "org.freedesktop.Notifications";
constexpr char Path[] = "/org/freedesktop/Notifications";
constexpr char Interface[] = "org.freedesktop.Notifications";
constexpr char DefaultAction[] = "default";

} // namespace

DesktopNotifier::DesktopNotifier(bus::MessageBus &bus, const NotifyingProgram &program, int paceMs,
                                 QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_program(program)
{
    m_pace.setSingleShot(true);
    m_pace.setInterval(paceMs);
    connect(&m_pace, &QTimer::timeout, this, &DesktopNotifier::sendPending);
    connect(&m_bus, &bus::MessageBus::settled, this, &DesktopNotifier::busSettled);
    if (m_bus.isSettled())
        busSettled();
}

void DesktopNotifier::busSettled()
{
    // A new connection (or none): an id the old one gave means nothing now.
    m_openId = 0;
    delete std::exchange(m_owners, nullptr);
    QDBusConnection connection = m_bus.connection();
    if (connection.isConnected()) {
        // Another service (the desktop's restarted, or another desktop's) numbers its
        // notifications afresh: the id of ours may be another program's there.
        m_owners = new QDBusServiceWatcher(QLatin1String(Service), connection,
                                           QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_owners, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this] { m_openId = 0; });
        connection.connect(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface),
                           QStringLiteral("ActionInvoked"), this,
                           SLOT(actionInvoked(uint, QString)));
        connection.connect(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface),
                           QStringLiteral("NotificationClosed"), this,
                           SLOT(notificationClosed(uint, uint)));
    }
    sendPending();
}

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    // Overwrites a text still waiting. With a pace of 1000 ms and texts at 0, 200 and 700 ms, the
    // first goes out at once, the third at 1000 if the answer is in, and the second never.
    m_pending = Text { summary, body };
    sendPending();
}

void DesktopNotifier::sendPending()
{
    if (!m_pending || !m_bus.isSettled() || m_calling || m_pace.isActive())
        return;
    QDBusConnection connection = m_bus.connection();
    if (!connection.isConnected()) {
        m_pending.reset();
        complain(QStringLiteral("no session bus"));
        return;
    }
    const Text text = *std::exchange(m_pending, std::nullopt);
    QDBusMessage call
        = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(Path),
                                         QLatin1String(Interface), QStringLiteral("Notify"));
    const QVariantMap hints {
        { QStringLiteral("desktop-entry"), m_program.desktopEntry },
        { QStringLiteral("category"), QStringLiteral("im.received") },
    };
    // The body may be read as markup, and some services read the summary so too: what a user
    // typed (a nick, a line) is shown as typed.
    call << m_program.name << m_openId << m_program.icon << text.summary.toHtmlEscaped()
         << text.body.toHtmlEscaped()
         << QStringList { QLatin1String(DefaultAction), QStringLiteral("Open") } << hints
         << int(-1);
    m_calling = true;
    m_pace.start(); // the next waits for the pace, and for this answer
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        m_calling = false;
        if (reply.isError())
            complain(reply.error().message());
        else
            m_openId = reply.value();
        sendPending();
    });
}

void DesktopNotifier::actionInvoked(uint id, const QString &action)
{
    // The service signals for other programs' notifications too, hence the match on the id; 0
    // means none is open.
    if (id != 0 && id == m_openId && action == QLatin1String(DefaultAction))
        emit activated();
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    if (id == m_openId)
        m_openId = 0; // the next one is a new notification
}

void DesktopNotifier::complain(const QString &why)
{
    if (std::exchange(m_complained, true))
        return;
    qCWarning(lcNotifications).noquote() << QStringLiteral("no desktop notifications: ") + why;
}

} // namespace notifications

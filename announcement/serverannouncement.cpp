#include "serverannouncement.h"

#include "relayengine.h"
#include "servicename.h"

#include <QDebug>
#include <QLoggingCategory>

namespace relayhall {

// Whatever keeps a server from being announced.
Q_LOGGING_CATEGORY(lcAnnouncement, "relayhall.announcement")

ServerAnnouncement::ServerAnnouncement(RelayEngine &engine, bus::MessageBus &bus, Outcome outcome,
                                       QObject *parent)
    : QObject(parent)
    , m_announcer(bus, discovery::machineServiceName())
{
    connect(&engine, &RelayEngine::listened, this,
            [this](bool ok, const protocol::EndpointError &, quint16 port) {
                if (ok && !m_closing)
                    m_announcer.publish(port);
            });
    connect(&engine, &RelayEngine::closing, this, [this] {
        m_closing = true;
        m_announcer.withdraw();
    });
    connect(&m_announcer, &discovery::ServiceAnnouncer::notAnnounced, this,
            [outcome](const QString &why) {
                const QString line = QStringLiteral("not announced on the network: ") + why;
                if (outcome)
                    outcome(line);
                else
                    qCWarning(lcAnnouncement).noquote() << line;
            });
    if (outcome)
        connect(
            &m_announcer, &discovery::ServiceAnnouncer::published, this,
            [outcome](const QString &name) { outcome(QStringLiteral("announced as ") + name); });
}

} // namespace relayhall

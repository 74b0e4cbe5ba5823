#include "serverannouncement.h"

#include "relayengine.h"
#include "servicename.h"

namespace relayhall {

ServerAnnouncement::ServerAnnouncement(RelayEngine &engine, bus::MessageBus &bus, QObject *parent)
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
}

} // namespace relayhall

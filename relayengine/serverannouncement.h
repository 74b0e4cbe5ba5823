#pragma once

#include "messagebus.h"
#include "serviceannouncer.h"

#include <QObject>

namespace relayhall {

class RelayEngine;

// A server's announcement on the network, kept by the engine's owner beside the engine: from
// the moment the engine listens, on the port it is bound to, until it is told to close.
class ServerAnnouncement final : public QObject
{
    Q_OBJECT
public:
    // The engine and the bus outlive the announcement.
    ServerAnnouncement(RelayEngine &engine, bus::MessageBus &bus, QObject *parent = nullptr);

    const discovery::ServiceAnnouncer &announcer() const { return m_announcer; }

private:
    discovery::ServiceAnnouncer m_announcer;
    bool m_closing = false;
};

} // namespace relayhall

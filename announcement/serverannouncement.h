#pragma once

#include "messagebus.h"
#include "serviceannouncer.h"

#include <QObject>
#include <QString>

#include <functional>

namespace relayhall {

class RelayEngine;

// A server's announcement on the network, kept by the engine's owner beside the engine: from
// the moment the engine listens, on the port it is bound to, until it is told to close. Its
// outcome is told as one line each time it changes: "announced as " and the name the network
// knows the server by, or "not announced on the network: " and why.
class ServerAnnouncement final : public QObject
{
    Q_OBJECT
public:
    using Outcome = std::function<void(const QString &line)>;
    // The engine and the bus outlive the announcement. Without an outcome, the lines that say
    // why not are warnings of the category "relayhall.announcement" (QT_LOGGING_RULES can
    // silence them), and the name is not told.
    ServerAnnouncement(RelayEngine &engine, bus::MessageBus &bus, Outcome outcome = {},
                       QObject *parent = nullptr);

private:
    discovery::ServiceAnnouncer m_announcer;
    bool m_closing = false;
};

} // namespace relayhall

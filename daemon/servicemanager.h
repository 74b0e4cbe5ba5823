#pragma once

#include <QString>

namespace relayhall {

// What relayhalld tells the service manager that started it (a unit of Type=notify): that it
// is ready, once its socket listens, and that it is stopping, at the start of its stop. Off
// systemd (no NOTIFY_SOCKET) each call does nothing.
namespace servicemanager {

// status: one line for "systemctl status".
void tellReady(const QString &status);
void tellStopping(const QString &status);
void tellStatus(const QString &status);

} // namespace servicemanager
} // namespace relayhall

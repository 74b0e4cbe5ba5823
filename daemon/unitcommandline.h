#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace relayhall {

// The command line the service manager would start this program with now: the ExecStart= of
// the unit whose main process this is, as the manager holds it (an override's included, once
// the manager has read it). Empty, and why in *problem, where it cannot be known: no service
// manager, no system bus, this process not a unit's main one, an ExecStart= other than one
// plain command. Asked over the system bus, two seconds at most.
std::vector<QByteArray> unitCommandLine(QString *problem);

} // namespace relayhall

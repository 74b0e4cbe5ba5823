#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace control {

// The system group whose members may use the control socket, beside root and the server's own
// user; the package makes it.
inline constexpr char OperatorsGroup[] = "relayhall-operators";
// The system user the unit runs relayhalld as.
inline constexpr char ServiceUser[] = "relayhalld";

// The socket under the unit, in its runtime directory.
QString systemSocketPath();
// Where relayhalld makes its socket: under its unit in the runtime directory the service
// manager made ($RUNTIME_DIRECTORY), for the operators' group too; by hand in the user's
// ($XDG_RUNTIME_DIR), for that user alone. An empty path when there is neither.
struct SocketPlace
{
    QString path;
    bool forOperators = false;
};
SocketPlace serverSocketPlace();
// Where relayhallctl looks, in this order: the user's own relayhalld's, then the system's.
QStringList clientSocketPaths();

// The group's id; -1 when the system has no such group.
gid_t operatorsGroupId();
// The service user's id; -1 when the system has no such user.
uid_t serviceUserId();
// A user's name, or "uid N" for an id the system does not name.
QString userName(uid_t uid);

// Why relayhallctl must not talk to the socket file at path (empty when it may): not a socket;
// owned by someone other than root, the service's user or the caller; open to every user, or
// to a group other than the operators'; or in a folder that others than its owner may change.
// A socket such as that may be anyone's, listening for what an operator types.
QString untrustedBecause(const QString &path);
// The same for the process behind a connected socket: its user must be root, the service's
// or the caller's.
QString untrustedPeerBecause(int socket);

} // namespace control

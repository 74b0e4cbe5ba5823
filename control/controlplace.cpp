#include "controlplace.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace control {
namespace {

QString inFolder(const char *variable, const char *name)
{
    const QByteArray folder = qgetenv(variable);
    if (folder.isEmpty())
        return {};
    return QString::fromLocal8Bit(folder) + u'/' + QLatin1String(name);
}

bool isTrustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::getuid() || owner == serviceUserId();
}

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace

QString systemSocketPath()
{
    return QStringLiteral("/run/relayhalld/control");
}

SocketPlace serverSocketPlace()
{
    const QString managed = inFolder("RUNTIME_DIRECTORY", "control");
    if (!managed.isEmpty())
        return { managed, true };
    return { inFolder("XDG_RUNTIME_DIR", "relayhalld-control"), false };
}

QStringList clientSocketPaths()
{
    QStringList paths;
    const QString own = inFolder("XDG_RUNTIME_DIR", "relayhalld-control");
    if (!own.isEmpty())
        paths.append(own);
    paths.append(systemSocketPath());
    return paths;
}

gid_t operatorsGroupId()
{
    group entry {};
    group *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrnam_r(OperatorsGroup, &entry, buffer.data(), buffer.size(), &found) != 0
        || found == nullptr)
        return gid_t(-1);
    return found->gr_gid;
}

uid_t serviceUserId()
{
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(ServiceUser, &entry, buffer.data(), buffer.size(), &found) != 0
        || found == nullptr)
        return uid_t(-1);
    return found->pw_uid;
}

QString userName(uid_t uid)
{
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return QStringLiteral("uid %1").arg(uid);
    return QString::fromLocal8Bit(found->pw_name);
}

QString untrustedBecause(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    struct stat status
    {
    };
    if (::lstat(file.constData(), &status) != 0)
        return QStringLiteral("it cannot be read");
    if (!S_ISSOCK(status.st_mode))
        return QStringLiteral("it is not a socket");
    if (!isTrustedOwner(status.st_uid))
        return QStringLiteral("it belongs to %1").arg(userName(status.st_uid));
    if ((status.st_mode & S_IWOTH) != 0)
        return QStringLiteral("every user may use it (mode %1)").arg(modeText(status.st_mode));
    if ((status.st_mode & S_IWGRP) != 0 && status.st_gid != operatorsGroupId())
        return QStringLiteral("the group of its mode %1 is not %2")
            .arg(modeText(status.st_mode), QLatin1String(OperatorsGroup));
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat folderStatus
    {
    };
    if (::stat(folder.constData(), &folderStatus) != 0)
        return QStringLiteral("its folder cannot be read");
    if (!isTrustedOwner(folderStatus.st_uid)
        || ((folderStatus.st_mode & (S_IWOTH | S_IWGRP)) != 0
            && (folderStatus.st_mode & S_ISVTX) == 0))
        return QStringLiteral("others may change its folder");
    return {};
}

QString untrustedPeerBecause(int socket)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return QStringLiteral("the process behind it cannot be told");
    if (!isTrustedOwner(peer.uid))
        return QStringLiteral("the process behind it runs as %1").arg(userName(peer.uid));
    return {};
}

} // namespace control

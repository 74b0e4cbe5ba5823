#include "socketwatch.h"

#include <QDir>
#include <QFileInfo>

namespace bus {

SocketWatch::SocketWatch(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(QFileInfo(path).absoluteFilePath())
    , m_folder(QFileInfo(m_path).absolutePath())
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SocketWatch::changed);
}

void SocketWatch::arm()
{
    m_armed = true;
    watchNearestFolder();
}

void SocketWatch::disarm()
{
    m_armed = false;
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
}

QString SocketWatch::watched() const
{
    const QStringList folders = m_watcher.directories();
    return folders.isEmpty() ? QString() : folders.first();
}

QString SocketWatch::nearestFolder() const
{
    QString folder = m_folder;
    while (!QFileInfo(folder).isDir()) {
        const QString above = QFileInfo(folder).absolutePath();
        if (above == folder)
            break;
        folder = above;
    }
    return folder;
}

void SocketWatch::watchNearestFolder()
{
    // Checked again once watched: a folder made between the look and the watch is not missed.
    for (QString folder = nearestFolder(); watched() != folder; folder = nearestFolder()) {
        if (!m_watcher.directories().isEmpty())
            m_watcher.removePaths(m_watcher.directories());
        if (!m_watcher.addPath(folder))
            return; // no notifications to be had (none left to the user, say)
    }
}

void SocketWatch::changed()
{
    if (!m_armed)
        return;
    // A folder on the way made, or the watched one gone: watched from where it is now. A
    // folder made and the socket in it at once are both seen here, whichever came first.
    watchNearestFolder();
    if (watched() == m_folder && QFileInfo::exists(m_path))
        emit appeared();
}

} // namespace bus

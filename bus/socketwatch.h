#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

namespace bus {

// Tells when a socket may have come to a path, from the kernel's notifications on its folder,
// or on the nearest folder above it that there is while its own is not there yet: a bus that is
// not there costs no wake-ups, and one that appears is heard of at once. Armed, it tells
// appeared() at every change of its folder with something at the path (a socket made, or made
// anew); a folder made or taken away on the way moves the watch, silently.
class SocketWatch final : public QObject
{
    Q_OBJECT
public:
    explicit SocketWatch(const QString &path, QObject *parent = nullptr);

    void arm();
    void disarm();
    bool isArmed() const { return m_armed; }
    // The folder watched now, when armed: the socket's, or the nearest one above it.
    QString watched() const;

signals:
    void appeared();

private:
    void changed();
    QString nearestFolder() const;
    void watchNearestFolder();

    const QString m_path;
    const QString m_folder;
    QFileSystemWatcher m_watcher;
    bool m_armed = false;
};

} // namespace bus

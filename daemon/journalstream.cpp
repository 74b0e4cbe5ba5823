/*
 * Recognises the journal behind a file descriptor by comparing its device and inode with those in
 * the environment, and on a match installs a Qt message handler that starts each message with its
 * syslog priority. Without a match, Qt's current handler stays.
 */
#include "journalstream.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace relayhall {

bool isJournalStream(int fd)
{
    const QByteArray named = qgetenv("JOURNAL_STREAM"); // "<device>:<inode>"
    const qsizetype colon = named.indexOf(':');
    struct stat status
    {
    };
    // An unset variable has no colon (-1) and ":5" has no device (0); both mean no journal, as
    // does a descriptor fstat cannot read.
    if (colon <= 0 || ::fstat(fd, &status) != 0)
        return false;
    bool deviceRead = false;
    bool inodeRead = false;
    const qulonglong device = named.left(colon).toULongLong(&deviceRead);
    const qulonglong inode = named.mid(colon + 1).toULongLong(&inodeRead);
    return deviceRead && inodeRead && device == qulonglong(status.st_dev)
        && inode == qulonglong(status.st_ino);
}

namespace {

int priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        break;
    }
    return 2;
}

void journalMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = "<" + QByteArray::number(priorityOf(type)) + ">"
        + qFormatLogMessage(type, context, message).toUtf8() + "\n";
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    // Qt aborts once the handler returns from a fatal message, so nothing may wait in a buffer.
    std::fflush(stderr);
}

} // namespace

void tellMessagePriorities()
{
    if (isJournalStream(STDERR_FILENO))
        qInstallMessageHandler(journalMessage);
}

} // namespace relayhall

#include "servicemanager.h"

#include <systemd/sd-daemon.h>

namespace relayhall::servicemanager {
namespace {

// The status is ours, one line: a line break would end the field early.
QByteArray statusField(const QString &status)
{
    QByteArray line = status.toUtf8();
    line.replace('\n', ' ');
    return "STATUS=" + line;
}

} // namespace

void tellReady(const QString &status)
{
    ::sd_notify(0, ("READY=1\n" + statusField(status)).constData());
}

void tellStopping(const QString &status)
{
    ::sd_notify(0, ("STOPPING=1\n" + statusField(status)).constData());
}

void tellStatus(const QString &status)
{
    ::sd_notify(0, statusField(status).constData());
}

} // namespace relayhall::servicemanager

/*
 * Shortens the name from its end until it fits as UTF-8; the 13-byte prefix leaves 50 bytes for
 * the host name.
 */
#include "servicename.h"

#include <QSysInfo>

namespace discovery {

namespace {
constexpr qsizetype NameLimit = 63; // bytes of UTF-8, a DNS label
}

QString serviceName(const QString &hostName)
{
    QString name = QStringLiteral("Relayhall on ") + hostName;
    while (name.toUtf8().size() > NameLimit) {
        name.chop(1);
        // The first chop took a pair's low half, so its high half must go too.
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    return name;
}

QString machineServiceName()
{
    return serviceName(QSysInfo::machineHostName());
}

} // namespace discovery

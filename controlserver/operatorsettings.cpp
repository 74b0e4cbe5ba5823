#include "operatorsettings.h"

namespace relayhall {
namespace {

QJsonObject settingJson(const QJsonValue &value, const ConsoleOrigin &origin)
{
    QJsonObject object { { "value", value } };
    switch (origin.source) {
    case ConsoleOrigin::Source::CommandLine:
        object.insert("origin", "command line");
        break;
    case ConsoleOrigin::Source::Console:
        object.insert("origin", "relayhallctl");
        object.insert("by", origin.user);
        object.insert(
            "at", origin.when.toOffsetFromUtc(origin.when.offsetFromUtc()).toString(Qt::ISODate));
        break;
    case ConsoleOrigin::Source::EarlierRun:
        object.insert("origin", "earlier run");
        break;
    }
    return object;
}

} // namespace

OperatorSettings::OperatorSettings(bool guarded, std::optional<qint64> idleLimit)
    : m_guarded(guarded)
    , m_idleLimit(idleLimit)
{ }

void OperatorSettings::setGuarded(bool guarded, const ConsoleOrigin &origin)
{
    m_guarded = guarded;
    m_guardOrigin = origin;
    changed();
}

void OperatorSettings::setIdleLimit(std::optional<qint64> minutes, const ConsoleOrigin &origin)
{
    m_idleLimit = minutes;
    m_idleLimitOrigin = origin;
    changed();
}

QJsonObject OperatorSettings::toJson() const
{
    return { { "guard", settingJson(m_guarded, m_guardOrigin) },
             { "idleLimit",
               settingJson(m_idleLimit ? QJsonValue(double(*m_idleLimit))
                                       : QJsonValue(QJsonValue::Null),
                           m_idleLimitOrigin) } };
}

} // namespace relayhall

#include "controlrequest.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace control {
namespace {

struct Named
{
    Command command;
    const char *name;
};
constexpr Named Commands[] = {
    { Command::Status, "status" }, { Command::Users, "users" },
    { Command::Kick, "kick" },     { Command::Say, "say" },
    { Command::Guard, "guard" },   { Command::IdleLimit, "idle-limit" },
    { Command::Rule, "rule" },     { Command::Mute, "mute" },
};

} // namespace

QString commandName(Command command)
{
    for (const Named &named : Commands) {
        if (named.command == command)
            return QString::fromLatin1(named.name);
    }
    return {};
}

std::optional<qint64> idleMinutes(QStringView text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > MaxIdleMinutes)
        return std::nullopt;
    return value;
}

QByteArray requestLine(const Request &request)
{
    QJsonObject object { { "command", commandName(request.command) } };
    switch (request.command) {
    case Command::Kick:
        if (request.slot != 0)
            object.insert("slot", request.slot);
        else
            object.insert("nick", request.nick);
        break;
    case Command::Say:
        object.insert("text", request.text);
        break;
    case Command::Guard:
        object.insert("on", request.on);
        break;
    case Command::IdleLimit:
        object.insert("minutes",
                      request.minutes ? QJsonValue(double(*request.minutes))
                                      : QJsonValue(QJsonValue::Null));
        break;
    case Command::Rule:
        object.insert("rule", request.rule);
        object.insert("value",
                      request.number ? QJsonValue(request.value) : QJsonValue(request.value != 0));
        break;
    case Command::Mute:
        if (request.slot != 0)
            object.insert("slot", request.slot);
        else
            object.insert("nick", request.nick);
        object.insert("on", request.on);
        break;
    case Command::Status:
    case Command::Users:
        break;
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<Request> readRequest(QByteArrayView line, QString *problem)
{
    const auto fail = [problem](const QString &why) -> std::optional<Request> {
        *problem = why;
        return std::nullopt;
    };
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("the request is not a JSON object"));
    const QJsonObject object = document.object();
    const QString name = object.value("command").toString();
    Request request;
    bool known = false;
    for (const Named &named : Commands) {
        if (name == QLatin1String(named.name)) {
            request.command = named.command;
            known = true;
        }
    }
    if (!known)
        return fail(QStringLiteral("no such command"));
    switch (request.command) {
    case Command::Mute:
        if (!object.value("on").isBool())
            return fail(QStringLiteral("mute is on or off"));
        request.on = object.value("on").toBool();
        [[fallthrough]];
    case Command::Kick:
        if (object.contains("slot")) {
            const QJsonValue slot = object.value("slot");
            if (!slot.isDouble() || slot.toDouble() != double(slot.toInt()) || slot.toInt() < 1
                || slot.toInt() > 15)
                return fail(QStringLiteral("a slot is a number from 1 to 15"));
            request.slot = slot.toInt();
        } else if (object.value("nick").isString()) {
            request.nick = object.value("nick").toString();
        } else {
            return fail(QStringLiteral("%1 names a nick or a slot").arg(name));
        }
        break;
    case Command::Say:
        if (!object.value("text").isString())
            return fail(QStringLiteral("say needs a text"));
        request.text = object.value("text").toString();
        break;
    case Command::Guard:
        if (!object.value("on").isBool())
            return fail(QStringLiteral("guard is on or off"));
        request.on = object.value("on").toBool();
        break;
    case Command::IdleLimit: {
        const QJsonValue minutes = object.value("minutes");
        if (minutes.isNull()) {
            request.minutes.reset();
        } else if (minutes.isDouble() && std::abs(minutes.toDouble()) < 1e15
                   && minutes.toDouble() == double(qint64(minutes.toDouble()))) {
            request.minutes = qint64(minutes.toDouble()); // its range is the server's to check
        } else {
            return fail(QStringLiteral("idle-limit takes whole minutes or off"));
        }
        break;
    }
    case Command::Rule: {
        const QJsonValue value = object.value("value");
        if (!object.value("rule").isString())
            return fail(QStringLiteral("rule names a rule"));
        request.rule = object.value("rule").toString();
        if (value.isBool()) {
            request.value = value.toBool() ? 1 : 0;
        } else if (value.isDouble() && value.toDouble() == double(value.toInt())) {
            request.value = value.toInt(); // its range is the server's to check
            request.number = true;
        } else {
            return fail(QStringLiteral("a rule is on, off or a number"));
        }
        break;
    }
    case Command::Status:
    case Command::Users:
        break;
    }
    return request;
}

QByteArray answerLine(Outcome outcome, const QString &message, QJsonObject fields)
{
    fields.insert("status", int(outcome));
    fields.insert("message", message);
    return QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace control

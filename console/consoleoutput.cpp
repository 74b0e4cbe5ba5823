#include "consoleoutput.h"

#include "strangername.h"

#include <QJsonArray>
#include <QLocale>

namespace console {
namespace {

using control::Command;

// The longest nick a table shows whole; a longer one is cut in its middle.
constexpr qsizetype NickColumn = 24;

QString nickShown(const QJsonValue &nick)
{
    return text::isolatedName(nick.toString(), NickColumn);
}

// The characters a terminal shows of a shown nick: the isolating marks take no room.
qsizetype widthOf(const QString &shown)
{
    qsizetype width = 0;
    for (const QChar c : shown)
        width += (c.unicode() == 0x2068 || c.unicode() == 0x2069 || c.isLowSurrogate()) ? 0 : 1;
    return width;
}

QString padded(const QString &shown, qsizetype width)
{
    return shown + QString(std::max<qsizetype>(0, width - widthOf(shown)), u' ');
}

QString settingLine(const QString &name, const QString &value, const QJsonObject &setting)
{
    QString origin = setting.value("origin").toString();
    if (origin == u"relayhallctl")
        origin = QStringLiteral("set with relayhallctl by %1 at %2")
                     .arg(safeText(setting.value("by").toString()),
                          safeText(setting.value("at").toString()));
    else
        origin = QStringLiteral("from the command line");
    return QStringLiteral("%1 %2 (%3)\n").arg(padded(name, 20), value, origin);
}

QString joinedList(const QJsonArray &joined)
{
    if (joined.isEmpty())
        return QStringLiteral("  nobody is joined\n");
    QString lines;
    for (const QJsonValue &entry : joined)
        lines += QStringLiteral("  %1  %2\n")
                     .arg(padded(QStringLiteral("#%1").arg(entry.toObject().value("slot").toInt()),
                                 3),
                          nickShown(entry.toObject().value("nick")));
    return lines;
}

QString statusText(const QJsonObject &a)
{
    const QLocale c = QLocale::c();
    QString since = a.value("listeningSince").toString();
    QString text = QStringLiteral("relayhalld %1, UDP port %2, %3\n")
                       .arg(safeText(a.value("version").toString()))
                       .arg(a.value("port").toInt())
                       .arg(since.isEmpty() ? QStringLiteral("not listening")
                                            : QStringLiteral("listening since ") + safeText(since));
    text += QStringLiteral("%1 %2 of %3\n")
                .arg(padded(QStringLiteral("users joined"), 20))
                .arg(a.value("users").toInt())
                .arg(a.value("slots").toInt());
    text += QStringLiteral("%1 %2\n").arg(padded(QStringLiteral("lines relayed"), 20),
                                          c.toString(qint64(a.value("linesRelayed").toDouble())));
    text += QStringLiteral("%1 %2\n").arg(
        padded(QStringLiteral("log entries dropped"), 20),
        c.toString(qint64(a.value("logEntriesDropped").toDouble())));
    const QJsonObject settings = a.value("settings").toObject();
    const QJsonObject guard = settings.value("guard").toObject();
    text += settingLine(
        QStringLiteral("guard"),
        guard.value("value").toBool() ? QStringLiteral("on") : QStringLiteral("off"), guard);
    const QJsonObject idle = settings.value("idleLimit").toObject();
    text += settingLine(
        QStringLiteral("idle limit"),
        idle.value("value").isNull()
            ? QStringLiteral("off")
            : QStringLiteral("%1 minutes").arg(qint64(idle.value("value").toDouble())),
        idle);
    for (const QJsonValue &entry : settings.value("rules").toArray()) {
        const QJsonObject rule = entry.toObject();
        const QJsonValue value = rule.value("value");
        text += settingLine(QStringLiteral("rule ") + safeText(rule.value("rule").toString()),
                            value.isDouble()     ? QString::number(value.toInt())
                                : value.toBool() ? QStringLiteral("on")
                                                 : QStringLiteral("off"),
                            rule);
    }
    return text;
}

QString usersText(const QJsonObject &a)
{
    const QJsonArray list = a.value("users").toArray();
    if (list.isEmpty())
        return QStringLiteral("Nobody is joined.\n");
    QStringList nicks;
    QStringList addresses;
    qsizetype nickWidth = 4;
    qsizetype addressWidth = 7;
    for (const QJsonValue &entry : list) {
        const QJsonObject user = entry.toObject();
        nicks.append(nickShown(user.value("nick")));
        addresses.append(QStringLiteral("%1:%2")
                             .arg(safeText(user.value("address").toString()))
                             .arg(user.value("port").toInt()));
        nickWidth = std::max(nickWidth, widthOf(nicks.last()));
        addressWidth = std::max(addressWidth, widthOf(addresses.last()));
    }
    QString text = QStringLiteral("SLOT  %1  %2  IDLE      JOINED\n")
                       .arg(padded(QStringLiteral("NICK"), nickWidth),
                            padded(QStringLiteral("ADDRESS"), addressWidth));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject user = list[i].toObject();
        const QJsonValue joined = user.value("joinedSeconds");
        const QString joinedFor = joined.isNull() ? QStringLiteral("before this run")
                                                  : durationText(qint64(joined.toDouble()));
        // A mute in a column of its own after the row: that user's lines reach nobody.
        const bool muted = user.value("muted").toBool();
        text += QStringLiteral("%1  %2  %3  %4  %5\n")
                    .arg(user.value("slot").toInt(), 4)
                    .arg(padded(nicks[i], nickWidth), padded(addresses[i], addressWidth),
                         padded(durationText(qint64(user.value("idleSeconds").toDouble())), 8),
                         muted ? padded(joinedFor, 15) + QStringLiteral("  muted") : joinedFor);
    }
    return text;
}

} // namespace

QString safeText(const QString &text)
{
    QString shown;
    for (const QChar c : text) {
        if (text::isControlCharacter(c.unicode()))
            shown += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString durationText(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
    if (seconds < 86400)
        return QStringLiteral("%1h %2m").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1d %2h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
}

Shown showAnswer(const control::Request &request, const QJsonObject &answer)
{
    Shown shown;
    const int status = answer.value("status").toInt();
    const QString message = safeText(answer.value("message").toString());
    if (status != 0) {
        QString text = QStringLiteral("relayhallctl: %1\n").arg(message);
        if ((request.command == Command::Kick || request.command == Command::Mute)
            && answer.contains("joined"))
            text += joinedList(answer.value("joined").toArray());
        shown.err = text.toUtf8();
        return shown;
    }
    QString text;
    switch (request.command) {
    case Command::Status:
        text = statusText(answer);
        break;
    case Command::Users:
        text = usersText(answer);
        break;
    case Command::Kick:
        text = QStringLiteral("Kicked %1 from slot %2 (%3:%4).\n")
                   .arg(nickShown(answer.value("nick")),
                        QString::number(answer.value("slot").toInt()),
                        safeText(answer.value("address").toString()),
                        QString::number(answer.value("port").toInt()));
        break;
    case Command::Mute: {
        QStringList slotList;
        for (const QJsonValue &slot : answer.value("slots").toArray())
            slotList.append(QStringLiteral("#%1").arg(slot.toInt()));
        text = QStringLiteral("%1 %2 in slot %3.\n")
                   .arg(answer.value("muted").toBool() ? QStringLiteral("Muted")
                                                       : QStringLiteral("Unmuted"),
                        nickShown(answer.value("nick")), slotList.join(QStringLiteral(", ")));
        break;
    }
    case Command::Say:
        text = QStringLiteral("Said to %1: %2\n")
                   .arg(answer.value("users").toInt() == 1
                            ? QStringLiteral("1 user")
                            : QStringLiteral("%1 users").arg(answer.value("users").toInt()))
                   .arg(safeText(answer.value("said").toString()));
        break;
    case Command::Guard:
    case Command::IdleLimit:
    case Command::Rule:
        text = message.left(1).toUpper() + message.mid(1) + QStringLiteral(".\n");
        break;
    }
    shown.out = text.toUtf8();
    return shown;
}

} // namespace console

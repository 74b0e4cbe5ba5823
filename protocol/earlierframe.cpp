#include "earlierframe.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>

namespace protocol {
namespace {

const QString StampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QByteArray stamp(const QDateTime &when, int offset)
{
    return when.toOffsetFromUtc(offset).toString(StampFormat).toLatin1();
}

// "UTC+01:00", "UTC-05:30", "UTC+00:00"
QByteArray zone(int offset)
{
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(QChar(offset < 0 ? u'-' : u'+'))
        .arg(minutes / 60, 2, 10, QChar(u'0'))
        .arg(minutes % 60, 2, 10, QChar(u'0'))
        .toLatin1();
}

QByteArray check(const QList<QByteArray> &lines)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &line : lines) {
        hash.addData(line);
        const quint32 size = quint32(line.size());
        const char bytes[4] = { char(size >> 24), char(size >> 16), char(size >> 8), char(size) };
        hash.addData(QByteArrayView(bytes, 4));
    }
    return hash.result().toHex().left(8);
}

QByteArray amount(int count)
{
    return QByteArray::number(count) + (count == 1 ? " earlier line" : " earlier lines");
}

} // namespace

QByteArray earlierOpening(int count, const QDateTime &first, const QDateTime &last, int offset)
{
    QByteArray text = "--- " + amount(count);
    if (count == 1)
        text += ", said at " + stamp(last, offset);
    else
        text += ", said from " + stamp(first, offset) + " to " + stamp(last, offset);
    return text + " (" + zone(offset) + ") ---";
}

QByteArray earlierClosing(const QList<QByteArray> &lines)
{
    return "--- End of the " + amount(int(lines.size())) + " (check " + check(lines) + ") ---";
}

std::optional<EarlierOpening> readEarlierOpening(QByteArrayView text)
{
    static const QRegularExpression form(QStringLiteral(
        "^--- ([1-9][0-9]?) earlier lines?, said (?:at|from (\\d{4}-\\d\\d-\\d\\d "
        "\\d\\d:\\d\\d:\\d\\d) to) (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) "
        "\\(UTC([+-])(\\d\\d):(\\d\\d)\\) ---$"));
    if (!text.startsWith("--- ") || text.size() > 200)
        return std::nullopt;
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return std::nullopt;
    EarlierOpening opening;
    opening.count = match.captured(1).toInt();
    const bool single = match.capturedLength(2) == 0;
    if (opening.count > MostEarlierLines || single != (opening.count == 1))
        return std::nullopt;
    const int offset = (match.captured(4) == u'-' ? -1 : 1)
        * (match.captured(5).toInt() * 3600 + match.captured(6).toInt() * 60);
    const QTimeZone zone(offset);
    const auto at = [&](const QString &stampText) {
        QDateTime when = QDateTime::fromString(stampText, StampFormat);
        when.setTimeZone(zone);
        return when;
    };
    opening.last = at(match.captured(3));
    opening.first = single ? opening.last : at(match.captured(2));
    if (!opening.first.isValid() || !opening.last.isValid() || opening.first > opening.last)
        return std::nullopt;
    return opening;
}

bool isEarlierClosing(QByteArrayView text, const QList<QByteArray> &lines)
{
    return !lines.isEmpty() && text == earlierClosing(lines);
}

} // namespace protocol

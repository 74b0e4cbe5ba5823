#pragma once

#include "controlrequest.h"

#include <QByteArray>
#include <QJsonObject>

namespace console {

// What a terminal shows of an answer: the lines for standard output and for standard error.
// Every text that came from the users (nicks above all) is shown as a stranger's name is.
struct Shown
{
    QByteArray out;
    QByteArray err;
};
Shown showAnswer(const control::Request &request, const QJsonObject &answer);

// "3m 12s", "2h 5m", "1d 3h": a duration as long as a column allows.
QString durationText(qint64 seconds);

// A text from the server shown with its control characters as visible escapes.
QString safeText(const QString &text);

} // namespace console

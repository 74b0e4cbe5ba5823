#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace control {

// The operator's commands, as relayhallctl names them.
enum class Command { Status, Users, Kick, Say, Guard, IdleLimit, Rule, Mute };

// The exit status of relayhallctl, which an answer carries.
enum class Outcome { Done = 0, Refused = 1, BadUsage = 2, NotAllowed = 3 };

// The most a request line may hold, its line feed included: a say's text and room to spare.
inline constexpr qsizetype MaxRequestBytes = 4096;
// The longest text a say takes, in characters.
inline constexpr qsizetype MaxSayCharacters = 1000;
// How long the server waits for a whole request line, from the connection on.
inline constexpr int RequestWaitMs = 3000;

// The idle limit's range, as relayhalld's --idle-limit takes it: whole minutes, 1 to a year.
inline constexpr qint64 MaxIdleMinutes = 365 * 24 * 60;
// Whole minutes in that range written in decimal digits alone (no sign, blank or point); none
// for any other text.
std::optional<qint64> idleMinutes(QStringView text);

// One request: a command and what it names.
struct Request
{
    Command command = Command::Status;
    QString nick; // kick or mute by nick
    int slot = 0; // kick or mute by slot, when not 0
    QString text; // say
    bool on = false; // guard; mute (on) or unmute
    QString rule; // rule: its name, as the server's rules name it
    // rule: on (1) or off (0) for a switch, a number for a rule that takes one; off is 0
    // either way. number: it was given as a number.
    int value = 0;
    bool number = false;
    std::optional<qint64> minutes; // idle-limit; none: off
};

// The request as one line: a JSON object and a line feed.
QByteArray requestLine(const Request &request);
// The request a line (without its line feed) holds; none, with the reason, when it holds none.
std::optional<Request> readRequest(QByteArrayView line, QString *problem);

// An answer: one JSON object, a line, with "status" (an Outcome) and "message" (one line for a
// person: what was done, or why not and what to do), and what the command reports.
QByteArray answerLine(Outcome outcome, const QString &message, QJsonObject fields = {});

QString commandName(Command command);

} // namespace control

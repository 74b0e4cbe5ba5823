#include "consolecommand.h"

#include "consoleoutput.h"
#include "controlplace.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace console {
namespace {

using control::Command;

// How long the answer may take, and how long a refused connection at the system's place is
// tried again (a reload hands the socket to the program anew in well under that).
constexpr int AnswerWaitMs = 10000;
constexpr int RefusedRetryMs = 3000;

QString helpText()
{
    return QStringLiteral(
               "Usage: relayhallctl [--json] [--socket PATH] COMMAND\n"
               "The operator's console of relayhalld, the Relayhall chat server without a window.\n"
               "\n"
               "Commands:\n"
               "  status               the server, its users and lines, and each setting with "
               "where\n"
               "                       it came from\n"
               "  users                the joined users: slot, nick, address, idle and joined for\n"
               "  kick NICK | #SLOT    sends that user \"Close_\" and frees the slot\n"
               "  say TEXT...          says one line to every user, as \"Relayhall: TEXT\"\n"
               "  guard on|off         blocks the user commands Drop_ and Color_, or lets them be\n"
               "  idle-limit MINUTES|off\n"
               "                       closes users silent for MINUTES (1 to %1), or none\n"
               "  rule RULE on|off     turns a room rule on or off: members-only (only joined\n"
               "                       users are heard), names-owned (a line begins with its\n"
               "                       sender's nick), one-nick (a nick one user at a time)\n"
               "  rule flood-limit N|off\n"
               "                       at most N lines a user in 5 seconds (1 to 10000)\n"
               "  rule catch-up N|off   sends a user who joins the last N chat lines (1 to 50)\n"
               "  mute NICK | #SLOT    that user's lines reach nobody (the user is told)\n"
               "  unmute NICK | #SLOT  that user is heard again\n"
               "\n"
               "Options:\n"
               "  --json               one JSON document on standard output, for scripts\n"
               "  --socket PATH        the control socket at PATH\n"
               "  --nick               with kick and mute: the next argument is a nick, even one\n"
               "                       like #3\n"
               "  -h, --help           this text\n"
               "  -V, --version        the version\n"
               "\n"
               "Exit status: 0 done, 1 refused, 2 bad usage, 3 no server to talk to or not "
               "allowed.\n"
               "The socket is for root and the members of the group %2.\n")
        .arg(control::MaxIdleMinutes)
        .arg(QLatin1String(control::OperatorsGroup));
}

Invocation badUsage(const QString &why, bool json)
{
    Invocation invocation;
    invocation.json = json;
    invocation.stopStatus = 2;
    invocation.stopText
        = QStringLiteral("relayhallctl: %1: see relayhallctl --help").arg(safeText(why));
    return invocation;
}

QJsonObject failure(int status, const QString &message)
{
    return { { "status", status }, { "message", message } };
}

// Connects to the socket at path: the descriptor, or -1 and errno.
int connectTo(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::size_t(file.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, file.constData(), std::size_t(file.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The answer to the request on the connection; none when the connection was reset before any
// answer came, which tells that the server never read the request: a connection that waited
// in the queue of a program that then ended (a reload executing the program anew closes it).
std::optional<Reply> exchange(int fd, const control::Request &request)
{
    const QByteArray line = control::requestLine(request);
    qsizetype sent = 0;
    while (sent < line.size()) {
        const ssize_t n
            = ::send(fd, line.constData() + sent, std::size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == ECONNRESET || errno == EPIPE))
            return std::nullopt;
        if (n <= 0)
            break;
        sent += n;
    }
    QByteArray input;
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerWaitMs);
    while (!input.contains('\n') && input.size() < (1 << 20)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p { fd, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            break;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ECONNRESET && input.isEmpty())
            return std::nullopt;
        if (n <= 0)
            break;
        input.append(buffer, n);
    }
    const qsizetype end = input.indexOf('\n');
    const QJsonDocument document
        = QJsonDocument::fromJson(end < 0 ? QByteArray() : input.first(end));
    if (!document.isObject() || !document.object().value("status").isDouble())
        return Reply { 3,
                       failure(3,
                               QStringLiteral("relayhalld did not answer (it may be stopping): "
                                              "try again, or see its log (journalctl -u "
                                              "relayhalld)")) };
    const int status = document.object().value("status").toInt();
    return Reply { status >= 0 && status <= 3 ? status : 1, document.object() };
}

} // namespace

Invocation readInvocation(const QStringList &arguments)
{
    Invocation invocation;
    const auto badUsage
        = [&invocation](const QString &why) { return console::badUsage(why, invocation.json); };
    QStringList words;
    bool nickFollows = false;
    bool optionsEnd = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (!optionsEnd && words.isEmpty() && word.startsWith(u'-')) {
            if (word == u"--json") {
                invocation.json = true;
            } else if (word == u"--socket") {
                if (++i >= arguments.size())
                    return badUsage(QStringLiteral("--socket needs a path"));
                invocation.socket = arguments[i];
            } else if (word == u"-h" || word == u"--help") {
                invocation.stopStatus = 0;
                invocation.stopText = helpText();
                return invocation;
            } else if (word == u"-V" || word == u"--version") {
                invocation.stopStatus = 0;
                invocation.stopText = QStringLiteral("relayhallctl " RELAYHALL_VERSION "\n");
                return invocation;
            } else if (word == u"--") {
                optionsEnd = true;
            } else {
                return badUsage(QStringLiteral("unknown option '%1'").arg(word));
            }
            continue;
        }
        // --json after the command too (relayhallctl users --json), but in what say says.
        if (!optionsEnd && word == u"--json" && words.first() != u"say") {
            invocation.json = true;
            continue;
        }
        if (!optionsEnd && words.size() == 1 && words.first() == u"kick" && word == u"--nick"
            && !nickFollows) {
            nickFollows = true;
            continue;
        }
        words.append(word);
    }
    if (words.isEmpty())
        return badUsage(QStringLiteral("no command given"));
    const QString command = words.takeFirst();
    control::Request request;
    const auto wantsNone = [&](Command c) -> std::optional<Invocation> {
        request.command = c;
        if (!words.isEmpty())
            return badUsage(QStringLiteral("%1 takes no argument").arg(command));
        return std::nullopt;
    };
    if (command == u"status") {
        if (auto bad = wantsNone(Command::Status))
            return *bad;
    } else if (command == u"users") {
        if (auto bad = wantsNone(Command::Users))
            return *bad;
    } else if (command == u"kick" || command == u"mute" || command == u"unmute") {
        request.command = command == u"kick" ? Command::Kick : Command::Mute;
        request.on = command == u"mute";
        if (words.size() != 1)
            return badUsage(QStringLiteral("%1 takes one nick or #SLOT (quote a nick with "
                                           "spaces)")
                                .arg(command));
        const QString target = words.first();
        if (!nickFollows && target.startsWith(u'#')) {
            bool ok = false;
            const int slot = target.mid(1).toInt(&ok);
            if (!ok || slot < 1 || slot > 15 || target.size() > 3 || target.at(1) == u'+'
                || target.at(1) == u'-')
                return badUsage(QStringLiteral("a slot is #1 to #15, not '%1' (%2 --nick "
                                               "'%1' for a nick)")
                                    .arg(target, command));
            request.slot = slot;
        } else {
            request.nick = target;
        }
    } else if (command == u"say") {
        request.command = Command::Say;
        if (words.isEmpty())
            return badUsage(QStringLiteral("say needs a text"));
        request.text = words.join(u' ');
    } else if (command == u"guard") {
        request.command = Command::Guard;
        if (words.size() != 1 || (words.first() != u"on" && words.first() != u"off"))
            return badUsage(QStringLiteral("guard takes on or off"));
        request.on = words.first() == u"on";
    } else if (command == u"idle-limit") {
        request.command = Command::IdleLimit;
        if (words.size() != 1)
            return badUsage(QStringLiteral("idle-limit takes MINUTES or off"));
        if (words.first() != u"off") {
            request.minutes = control::idleMinutes(words.first());
            if (!request.minutes)
                return badUsage(QStringLiteral("idle-limit wants whole minutes from 1 to %1, "
                                               "or off, not '%2'")
                                    .arg(control::MaxIdleMinutes)
                                    .arg(words.first()));
        }
    } else if (command == u"rule") {
        // The server knows its rules, and which take a number: it checks the name and range.
        request.command = Command::Rule;
        if (words.size() != 2)
            return badUsage(QStringLiteral("rule takes a rule and on, off or a number"));
        request.rule = words[0];
        const QString &value = words[1];
        if (value == u"on" || value == u"off") {
            request.value = value == u"on" ? 1 : 0;
        } else {
            bool ok = value.size() <= 9;
            for (const QChar c : value)
                ok = ok && c >= u'0' && c <= u'9';
            if (!ok || value.isEmpty())
                return badUsage(
                    QStringLiteral("a rule is on, off or a number, not '%1'").arg(value));
            request.value = value.toInt();
            request.number = true;
        }
    } else {
        return badUsage(QStringLiteral("no command '%1'").arg(command));
    }
    invocation.request = request;
    return invocation;
}

Reply ask(const control::Request &request, const QString &socket)
{
    const QStringList paths
        = socket.isEmpty() ? control::clientSocketPaths() : QStringList { socket };
    for (const QString &path : paths) {
        if (!QFile::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        const QString untrusted = control::untrustedBecause(path);
        if (!untrusted.isEmpty())
            return { 3,
                     failure(3,
                             QStringLiteral("the control socket %1 is not trusted: %2; "
                                            "ask an administrator to look at it")
                                 .arg(safeText(path), untrusted)) };
        // The system's place refuses for a moment while a reload hands over to the program
        // anew; a place of the user's own that refuses is a run that was killed.
        const bool retry = !socket.isEmpty() || path == control::systemSocketPath();
        const auto until
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(RefusedRetryMs);
        for (;;) {
            const int fd = connectTo(path);
            if (fd < 0) {
                if (errno == ECONNREFUSED && retry && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                if (errno == EACCES || errno == EPERM)
                    return { 3,
                             failure(3,
                                     QStringLiteral("you are not allowed to use %1: ask an "
                                                    "administrator to add you to the group "
                                                    "%2 (adduser %3 %2), then log in again")
                                         .arg(safeText(path),
                                              QLatin1String(control::OperatorsGroup),
                                              control::userName(::getuid()))) };
                break; // nothing listens there: the next place
            }
            const QString peer = control::untrustedPeerBecause(fd);
            if (!peer.isEmpty()) {
                ::close(fd);
                return { 3,
                         failure(3,
                                 QStringLiteral("the control socket %1 is not trusted: %2; "
                                                "ask an administrator to look at it")
                                     .arg(safeText(path), peer)) };
            }
            const std::optional<Reply> reply = exchange(fd, request);
            ::close(fd);
            if (reply)
                return *reply;
            // Never read: sent again, to the program that listens there now.
            if (std::chrono::steady_clock::now() >= until)
                return { 3,
                         failure(3,
                                 QStringLiteral("relayhalld did not take the command: try "
                                                "again, or see its log (journalctl -u "
                                                "relayhalld)")) };
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return { 3,
             failure(3,
                     QStringLiteral("relayhalld is not running: start it (systemctl "
                                    "start relayhalld), or name its socket with "
                                    "--socket")) };
}

int runConsole(const QStringList &arguments, QByteArray &out, QByteArray &err)
{
    const Invocation invocation = readInvocation(arguments);
    if (invocation.stopStatus) {
        if (*invocation.stopStatus == 0) {
            out += invocation.stopText.toUtf8();
        } else if (invocation.json) {
            out += QJsonDocument(failure(*invocation.stopStatus, invocation.stopText)).toJson();
            err += invocation.stopText.toUtf8() + '\n';
        } else {
            err += invocation.stopText.toUtf8() + '\n';
        }
        return *invocation.stopStatus;
    }
    const Reply reply = ask(*invocation.request, invocation.socket);
    if (invocation.json) {
        out += QJsonDocument(reply.answer).toJson(QJsonDocument::Indented);
        if (reply.status != 0)
            err += "relayhallctl: " + safeText(reply.answer.value("message").toString()).toUtf8()
                + '\n';
        return reply.status;
    }
    const Shown shown = showAnswer(*invocation.request, reply.answer);
    out += shown.out;
    err += shown.err;
    return reply.status;
}

} // namespace console

#include "controlserver.h"

#include "codepage.h"
#include "controlplace.h"
#include "relayengine.h"
#include "saytext.h"

#include <QFile>
#include <QJsonArray>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace relayhall {

using control::Command;
using control::Outcome;

namespace {

// A notifier is not deleted inside its own signal: it is stopped, and goes later.
void retire(std::unique_ptr<QSocketNotifier> &notifier)
{
    if (notifier == nullptr)
        return;
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

} // namespace

struct ControlServer::Connection
{
    quint64 id = 0;
    int fd = -1;
    QString user;
    QByteArray input;
    QByteArray output;
    control::Request request;
    bool answered = false;
    std::unique_ptr<QSocketNotifier> reading;
    std::unique_ptr<QSocketNotifier> writing;
    QTimer deadline;

    ~Connection()
    {
        retire(reading);
        retire(writing);
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

QString timeText(const QDateTime &when)
{
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

QString nickText(const QByteArray &nick)
{
    return protocol::decode(nick);
}

QList<std::pair<int, QByteArray>> joinedIn(const EngineSnapshot &snapshot)
{
    QList<std::pair<int, QByteArray>> joined;
    for (int slot = 1; slot <= Clients::LastUserSlot; ++slot) {
        if (snapshot.clients[slot].IsUsed())
            joined.append({ slot, snapshot.clients[slot].MyName() });
    }
    return joined;
}

// One setting as status reports it: {"value", "origin"} and, the console's, "by" and "at".
QJsonObject settingJson(const QJsonValue &value, const SettingOrigin &origin)
{
    QJsonObject object { { "value", value } };
    if (origin.source == SettingOrigin::Console) {
        object.insert("origin", "relayhallctl");
        object.insert("by", QString::fromUtf8(origin.user));
        object.insert("at", timeText(QDateTime::fromMSecsSinceEpoch(origin.atMs)));
    } else {
        object.insert("origin", "command line");
    }
    return object;
}

// A rule's value: a switch's on or off, a number's number or, off, null.
QJsonValue ruleValue(const RoomRuleField &field, const RoomRules &rules)
{
    const int value = field.get(rules);
    if (field.most == 1)
        return value != 0;
    return value != 0 ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QString ruleValueText(const RoomRuleField &field, const RoomRules &rules)
{
    const int value = field.get(rules);
    if (field.most == 1 || value == 0)
        return value != 0 ? QStringLiteral("on") : QStringLiteral("off");
    return QString::number(value);
}

QJsonObject settingsJson(const ServerSettings &settings)
{
    QJsonArray rules;
    for (int n = 0; n < RoomRuleCount; ++n) {
        const RoomRuleField &field = RoomRuleFields[n];
        QJsonObject rule
            = settingJson(ruleValue(field, settings.rules), settings.rulesFrom[std::size_t(n)]);
        rule.insert("rule", QLatin1StringView(field.name));
        rules.append(rule);
    }
    return { { "guard", settingJson(settings.guarded, settings.guardedFrom) },
             { "idleLimit",
               settingJson(settings.idleLimit ? QJsonValue(double(*settings.idleLimit))
                                              : QJsonValue(QJsonValue::Null),
                           settings.idleLimitFrom) },
             { "rules", rules } };
}

QJsonArray joinedJson(const QList<std::pair<int, QByteArray>> &joined)
{
    QJsonArray choices;
    for (const auto &[slot, nick] : joined)
        choices.append(QJsonObject { { "slot", slot }, { "nick", nickText(nick) } });
    return choices;
}

} // namespace

ControlServer::ControlServer(RelayEngine &engine, SettingsKeeper settings, ControlContext context,
                             QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_settings(std::move(settings))
    , m_context(std::move(context))
    , m_operators(m_context.operators)
{
    connect(&engine, &RelayEngine::listened, this, [this](bool ok) {
        if (!ok || m_listeningSince.isValid())
            return;
        m_listeningSince = QDateTime::currentDateTime();
    });
    connect(&engine, &RelayEngine::snapshotAnswered, this, &ControlServer::snapshotAnswered);
    connect(&engine, &RelayEngine::kickAnswered, this, &ControlServer::kickAnswered);
    connect(&engine, &RelayEngine::sayAnswered, this, &ControlServer::sayAnswered);
}

ControlServer::~ControlServer()
{
    m_connections.clear();
    delete m_accepting;
    if (m_listener >= 0)
        ::close(m_listener);
}

bool ControlServer::listen(const control::SocketPlace &place, QString *problem)
{
    const QString &path = place.path;
    const auto fail = [&](const QString &what) {
        *problem = QStringLiteral("is off: %1 %2: %3")
                       .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    const QByteArray file = QFile::encodeName(path);
    const QByteArray made = file + ".new";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::size_t(made.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return fail(QStringLiteral("cannot make the control socket"));
    }
    std::memcpy(address.sun_path, made.constData(), std::size_t(made.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(QStringLiteral("cannot make the control socket"));
    ::unlink(made.constData());
    // Made under its temporary name for nobody but its owner, then given its group and mode, and
    // only then put in place: no moment where others may connect.
    const mode_t before = ::umask(0177);
    const bool bound
        = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::umask(before);
    if (!bound) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return fail(QStringLiteral("cannot make the control socket"));
    }
    mode_t mode = 0600;
    if (place.forOperators && m_operators != gid_t(-1)
        && ::chown(made.constData(), uid_t(-1), m_operators) == 0)
        mode = 0660;
    if (::chmod(made.constData(), mode) != 0 || ::listen(fd, 128) != 0
        || ::rename(made.constData(), file.constData()) != 0) {
        const int error = errno;
        ::unlink(made.constData());
        ::close(fd);
        errno = error;
        return fail(QStringLiteral("cannot put the control socket at"));
    }
    if (m_listener >= 0) {
        delete m_accepting;
        ::close(m_listener);
    }
    m_listener = fd;
    m_path = path;
    m_accepting = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_accepting, &QSocketNotifier::activated, this, &ControlServer::accept);
    if (place.forOperators && mode != 0660)
        *problem = QStringLiteral("at %1 is for root and %2 alone: there is no group %3 that "
                                  "it may give it to")
                       .arg(path, control::userName(::geteuid()),
                            QLatin1String(control::OperatorsGroup));
    m_forOperators = mode == 0660;
    return true;
}

bool ControlServer::adopt(int socket, const control::SocketPlace &place)
{
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_un address {};
    socklen_t addressSize = sizeof address;
    if (::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0
        || ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &addressSize) != 0
        || address.sun_family != AF_UNIX)
        return false;
    // Made under another name and renamed into place (see listen()): the file at the place
    // is what a client reaches. Gone, nobody could reach the socket.
    struct stat file
    {
    };
    if (::stat(QFile::encodeName(place.path).constData(), &file) != 0 || !S_ISSOCK(file.st_mode))
        return false;
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    if (m_listener >= 0) {
        delete m_accepting;
        ::close(m_listener);
    }
    m_listener = socket;
    m_path = place.path;
    m_forOperators = place.forOperators && file.st_gid == m_operators;
    m_accepting = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(m_accepting, &QSocketNotifier::activated, this, &ControlServer::accept);
    return true;
}

void ControlServer::remove()
{
    m_connections.clear();
    if (m_listener < 0)
        return;
    delete m_accepting;
    m_accepting = nullptr;
    ::close(m_listener);
    m_listener = -1;
    ::unlink(QFile::encodeName(m_path).constData());
}

bool ControlServer::isAllowed(uid_t uid, gid_t gid, const QList<gid_t> &groups, gid_t operators)
{
    if (uid == 0 || uid == ::geteuid())
        return true;
    return operators != gid_t(-1) && (gid == operators || groups.contains(operators));
}

void ControlServer::accept()
{
    // A whole backlog at a time: a flood of connections costs one wake-up.
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (m_connections.size() >= MaxConnections) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->id = m_nextId++;
        connection->fd = fd;
        m_connections.insert(connection->id, connection);
        const quint64 id = connection->id;
        connection->deadline.setSingleShot(true);
        connect(&connection->deadline, &QTimer::timeout, this, [this, id] {
            const auto found = m_connections.find(id);
            if (found == m_connections.end())
                return;
            if ((*found)->answered || (*found)->reading == nullptr)
                close(id); // a peer that takes no answer in time
            else
                answer(id, Outcome::BadUsage,
                       QStringLiteral("no whole request line came within %1 seconds")
                           .arg(control::RequestWaitMs / 1000));
        });
        connection->deadline.start(control::RequestWaitMs);

        ucred peer {};
        socklen_t size = sizeof peer;
        std::vector<gid_t> groups(64);
        socklen_t groupsSize = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupsSize) != 0
            && errno == ERANGE) {
            groups.resize(groupsSize / sizeof(gid_t));
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupsSize) != 0)
                groupsSize = 0;
        }
        groups.resize(groupsSize / sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
            || !isAllowed(peer.uid, peer.gid, QList<gid_t>(groups.begin(), groups.end()),
                          m_operators)) {
            answer(id, Outcome::NotAllowed,
                   QStringLiteral("you are not allowed: ask an administrator to add you to the "
                                  "group %1")
                       .arg(QLatin1String(control::OperatorsGroup)));
            continue;
        }
        connection->user = control::userName(peer.uid);
        connection->reading = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(connection->reading.get(), &QSocketNotifier::activated, this, [this, id] {
            const auto found = m_connections.find(id);
            if (found != m_connections.end())
                readFrom(**found);
        });
    }
}

void ControlServer::readFrom(Connection &connection)
{
    char buffer[4096];
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        close(connection.id); // gone before its line was whole: nothing to do
        return;
    }
    connection.input.append(buffer, n);
    const qsizetype end = connection.input.indexOf('\n');
    if (end < 0 && connection.input.size() < control::MaxRequestBytes)
        return;
    retire(connection.reading); // one request a connection: the rest is not read
    if (end < 0 || end + 1 > control::MaxRequestBytes) {
        answer(connection.id, Outcome::BadUsage,
               QStringLiteral("a request is one line of at most %1 bytes")
                   .arg(control::MaxRequestBytes));
        return;
    }
    QString problem;
    const std::optional<control::Request> request
        = control::readRequest(QByteArrayView(connection.input).first(end), &problem);
    if (!request) {
        answer(connection.id, Outcome::BadUsage,
               problem + QStringLiteral(": see relayhallctl --help"));
        return;
    }
    connection.request = *request;
    serve(connection, *request);
}

void ControlServer::serve(Connection &connection, const control::Request &request)
{
    const quint64 id = connection.id;
    const SettingOrigin origin { SettingOrigin::Console,
                                 connection.user.toUtf8().left(
                                     qsizetype(SettingOrigin::MaxUserSize)),
                                 QDateTime::currentMSecsSinceEpoch() };
    ServerSettings settings = m_settings.current();
    switch (request.command) {
    case Command::Status:
    case Command::Users:
    case Command::Say: // the joined nicks first: a text shaped as an order to one is refused
    case Command::Mute: // the slots first: a nick or a slot is a name that the engine mutes
        wantSnapshot(id);
        break;
    case Command::Rule: {
        const RoomRuleField *field = roomRuleField(request.rule);
        if (field == nullptr) {
            QStringList names;
            for (const RoomRuleField &known : RoomRuleFields)
                names.append(QLatin1StringView(known.name));
            answer(id, Outcome::BadUsage,
                   QStringLiteral("no rule '%1': the rules are %2")
                       .arg(request.rule, names.join(QStringLiteral(", "))));
            return;
        }
        const QString name = QLatin1StringView(field->name);
        if (field->most == 1 && request.number) {
            answer(id, Outcome::BadUsage, QStringLiteral("%1 is on or off").arg(name));
            return;
        }
        if (field->most > 1
            && ((!request.number && request.value != 0)
                || (request.number && (request.value < 1 || request.value > field->most)))) {
            answer(id, Outcome::BadUsage,
                   QStringLiteral("%1 takes a number from 1 to %2, or off")
                       .arg(name)
                       .arg(field->most));
            return;
        }
        field->set(settings.rules, request.value);
        settings.rulesFrom[std::size_t(field - RoomRuleFields)] = origin;
        m_settings.change(settings);
        m_snapshotCurrent = false;
        m_context.notice(
            field->most > 1 && request.value != 0
                ? QStringLiteral("relayhallctl: %1 set the rule %2 to %3")
                      .arg(connection.user, name)
                      .arg(request.value)
                : QStringLiteral("relayhallctl: %1 turned the rule %2 %3")
                      .arg(connection.user, name, request.value != 0 ? u"on" : u"off"));
        wantSnapshot(id);
        break;
    }
    case Command::Kick:
        if (request.slot != 0)
            m_engine.kickSlot(id, request.slot);
        else
            m_engine.kickOnly(id, protocol::encode(request.nick));
        m_snapshotCurrent = false;
        break;
    case Command::Guard:
        settings.guarded = request.on;
        settings.guardedFrom = origin;
        m_settings.change(settings);
        m_snapshotCurrent = false;
        m_context.notice(QStringLiteral("relayhallctl: %1 turned the guard %2")
                             .arg(connection.user, request.on ? u"on" : u"off"));
        wantSnapshot(id);
        break;
    case Command::IdleLimit:
        if (request.minutes
            && (*request.minutes < 1 || *request.minutes > control::MaxIdleMinutes)) {
            answer(id, Outcome::BadUsage,
                   QStringLiteral("idle-limit wants whole minutes from 1 to %1, or off")
                       .arg(control::MaxIdleMinutes));
            return;
        }
        settings.idleLimit = request.minutes;
        settings.idleLimitFrom = origin;
        m_settings.change(settings);
        m_snapshotCurrent = false;
        m_context.notice(request.minutes
                             ? QStringLiteral("relayhallctl: %1 set the idle limit to %2 minutes")
                                   .arg(connection.user)
                                   .arg(*request.minutes)
                             : QStringLiteral("relayhallctl: %1 turned the idle limit off")
                                   .arg(connection.user));
        wantSnapshot(id);
        break;
    }
}

void ControlServer::wantSnapshot(quint64 id)
{
    // One snapshot answers every request that came while it was on its way, unless an order
    // came between: a flood of requests is one order at a time for the relay.
    if (!m_snapshotCurrent) {
        m_engine.requestSnapshot(++m_lastSnapshot | SnapshotRequest);
        m_snapshotCurrent = true;
    }
    m_snapshotWaiters[m_lastSnapshot].append(id);
}

void ControlServer::snapshotAnswered(quint64 request, const EngineSnapshot &snapshot)
{
    if ((request & SnapshotRequest) == 0)
        return; // not this server's
    const quint64 generation = request & ~SnapshotRequest;
    if (generation == m_lastSnapshot)
        m_snapshotCurrent = false;
    for (const quint64 id : m_snapshotWaiters.take(generation))
        answerSnapshot(id, snapshot);
}

void ControlServer::answerSnapshot(quint64 id, const EngineSnapshot &snapshot)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = **found;
    const control::Request &request = connection.request;
    switch (request.command) {
    case Command::Status:
        answer(id, Outcome::Done, QStringLiteral("relayhalld is listening"), statusOf(snapshot));
        return;
    case Command::Users: {
        answer(id, Outcome::Done,
               QStringLiteral("%1 of %2 users joined")
                   .arg(usersOf(snapshot).value("users").toArray().size())
                   .arg(protocol::UserSlots),
               usersOf(snapshot));
        return;
    }
    case Command::Say: {
        QList<QByteArray> nicks;
        for (int slot = 1; slot <= Clients::LastUserSlot; ++slot) {
            if (snapshot.clients[slot].IsUsed())
                nicks.append(snapshot.clients[slot].MyName());
        }
        const QString refusal = control::sayRefusal(request.text, nicks);
        if (!refusal.isEmpty()) {
            answer(id, Outcome::Refused, QStringLiteral("not said: ") + refusal);
            return;
        }
        m_engine.say(id, control::sayDatagram(request.text));
        m_snapshotCurrent = false;
        return;
    }
    case Command::Guard:
        answer(id, Outcome::Done,
               QStringLiteral("the guard is %1").arg(snapshot.settings.guarded ? u"on" : u"off"),
               { { "guard", snapshot.settings.guarded } });
        return;
    case Command::IdleLimit:
        answer(
            id, Outcome::Done,
            snapshot.settings.idleLimit
                ? QStringLiteral("the idle limit is %1 minutes").arg(*snapshot.settings.idleLimit)
                : QStringLiteral("the idle limit is off"),
            { { "idleLimit",
                snapshot.settings.idleLimit ? QJsonValue(double(*snapshot.settings.idleLimit))
                                            : QJsonValue(QJsonValue::Null) } });
        return;
    case Command::Rule: {
        const RoomRuleField *field = roomRuleField(request.rule);
        answer(id, Outcome::Done,
               QStringLiteral("the rule %1 is %2")
                   .arg(QLatin1StringView(field->name), ruleValueText(*field, snapshot.rules)),
               { { "rule", QLatin1StringView(field->name) },
                 { "value", ruleValue(*field, snapshot.rules) } });
        return;
    }
    case Command::Mute:
        muteIn(connection, snapshot);
        return;
    case Command::Kick:
        return;
    }
}

void ControlServer::muteIn(Connection &connection, const EngineSnapshot &snapshot)
{
    const control::Request &request = connection.request;
    const QString done = request.on ? QStringLiteral("muted") : QStringLiteral("unmuted");
    QByteArray name;
    QList<int> matched;
    if (request.slot != 0) {
        if (!snapshot.clients[request.slot].IsUsed()) {
            answer(connection.id, Outcome::Refused,
                   QStringLiteral("slot %1 is free").arg(request.slot),
                   { { "joined", joinedJson(joinedIn(snapshot)) } });
            return;
        }
        name = snapshot.clients[request.slot].MyName();
    } else {
        name = protocol::encode(request.nick);
    }
    // The engine mutes by name: every joined user of that name alike.
    for (int slot = 1; slot <= Clients::LastUserSlot; ++slot) {
        if (snapshot.clients[slot].IsUsed() && snapshot.clients[slot].MyName() == name)
            matched.append(slot);
    }
    if (matched.isEmpty()) {
        answer(connection.id, Outcome::Refused, QStringLiteral("nobody joined has that nick"),
               { { "joined", joinedJson(joinedIn(snapshot)) } });
        return;
    }
    m_engine.mute(name, request.on);
    m_snapshotCurrent = false;
    QStringList where;
    QJsonArray slotList;
    for (const int slot : std::as_const(matched)) {
        where.append(QStringLiteral("#%1").arg(slot));
        slotList.append(slot);
    }
    m_context.notice(
        QStringLiteral("relayhallctl: %1 %2 %3 in slot %4")
            .arg(connection.user, done, nickText(name), where.join(QStringLiteral(", "))));
    answer(connection.id, Outcome::Done,
           QStringLiteral("%1 %2 in slot %3").arg(done, nickText(name), where.join(u", ")),
           { { "nick", nickText(name) }, { "slots", slotList }, { "muted", request.on } });
}

void ControlServer::kickAnswered(quint64 id, const KickOutcome &outcome)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = **found;
    const control::Request &request = connection.request;
    if (outcome.slot != 0) {
        const QString address = QStringLiteral("%1:%2")
                                    .arg(protocol::dottedIPv4(outcome.address.address))
                                    .arg(outcome.address.port);
        m_context.notice(QStringLiteral("relayhallctl: %1 kicked %2 from slot %3 (%4)")
                             .arg(connection.user, nickText(outcome.name),
                                  QString::number(outcome.slot), address));
        answer(id, Outcome::Done, QStringLiteral("kicked slot %1").arg(outcome.slot),
               { { "slot", outcome.slot },
                 { "nick", nickText(outcome.name) },
                 { "address", protocol::dottedIPv4(outcome.address.address) },
                 { "port", outcome.address.port } });
        return;
    }
    QJsonObject fields { { "joined", joinedJson(outcome.joined) } };
    QString message;
    if (request.slot != 0) {
        message = QStringLiteral("slot %1 is free").arg(request.slot);
    } else if (outcome.matches.isEmpty()) {
        message = QStringLiteral("nobody joined has that nick");
    } else {
        QStringList choices;
        QJsonArray matches;
        for (const int slot : outcome.matches) {
            choices.append(QStringLiteral("#%1").arg(slot));
            matches.append(slot);
        }
        fields.insert("matches", matches);
        message = QStringLiteral("%1 users have that nick: kick one by its slot (%2)")
                      .arg(outcome.matches.size())
                      .arg(choices.join(QStringLiteral(", ")));
    }
    answer(id, Outcome::Refused, message, fields);
}

void ControlServer::sayAnswered(quint64 id, int users)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = **found;
    const QString said = protocol::decode(control::sayDatagram(connection.request.text)).chopped(2);
    const QString count
        = users == 1 ? QStringLiteral("1 user") : QStringLiteral("%1 users").arg(users);
    m_context.notice(
        QStringLiteral("relayhallctl: %1 said to %2: %3").arg(connection.user, count, said));
    answer(id, Outcome::Done, QStringLiteral("said to ") + count,
           { { "users", users }, { "said", said } });
}

QJsonObject ControlServer::statusOf(const EngineSnapshot &snapshot) const
{
    int users = 0;
    for (int slot = 1; slot <= Clients::LastUserSlot; ++slot)
        users += snapshot.clients[slot].IsUsed() ? 1 : 0;
    return { { "version", m_context.version },
             { "port", m_context.port },
             { "listening", snapshot.listening },
             { "listeningSince",
               m_listeningSince.isValid() ? QJsonValue(timeText(m_listeningSince))
                                          : QJsonValue(QJsonValue::Null) },
             { "users", users },
             { "slots", protocol::UserSlots },
             { "linesRelayed", double(snapshot.relayed) },
             { "logEntriesDropped",
               double(m_context.droppedEntries ? m_context.droppedEntries() : 0) },
             { "settings", settingsJson(snapshot.settings) } };
}

QJsonObject ControlServer::usersOf(const EngineSnapshot &snapshot) const
{
    const QDateTime now = snapshot.clients.clock().now();
    QJsonArray users;
    for (int slot = 1; slot <= Clients::LastUserSlot; ++slot) {
        const MyClients &c = snapshot.clients[slot];
        if (!c.IsUsed())
            continue;
        users.append(QJsonObject {
            { "slot", slot },
            { "nick", nickText(c.MyName()) },
            { "muted", snapshot.muted.contains(c.MyName()) },
            { "address", c.MyIP() },
            { "port", c.MyPort() },
            { "idleSeconds",
              c.Idle().isValid() ? QJsonValue(double(c.Idle().secsTo(now))) : QJsonValue() },
            { "joinedSeconds",
              c.Joined().isValid() ? QJsonValue(double(c.Joined().secsTo(now)))
                                   : QJsonValue(QJsonValue::Null) } });
    }
    return { { "users", users } };
}

void ControlServer::answer(quint64 id, Outcome outcome, const QString &message,
                           const QJsonObject &fields)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = **found;
    if (std::exchange(connection.answered, true))
        return;
    retire(connection.reading);
    connection.output = control::answerLine(outcome, message, fields);
    connection.deadline.start(control::RequestWaitMs); // to take the answer in
    const auto flush = [this, id] {
        const auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        Connection &c = **it;
        while (!c.output.isEmpty()) {
            const ssize_t n = ::send(c.fd, c.output.constData(), std::size_t(c.output.size()),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                c.output.remove(0, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return; // the rest when the peer has read some
            } else {
                break;
            }
        }
        close(id);
    };
    flush();
    const auto still = m_connections.find(id);
    if (still != m_connections.end() && !(*still)->output.isEmpty()) {
        (*still)->writing = std::make_unique<QSocketNotifier>((*still)->fd, QSocketNotifier::Write);
        connect((*still)->writing.get(), &QSocketNotifier::activated, this, flush);
    }
}

void ControlServer::close(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    // Not from inside its own notifier's call: the connection goes once that has returned.
    std::shared_ptr<Connection> connection = *found;
    m_connections.erase(found);
    retire(connection->reading);
    retire(connection->writing);
    connection->deadline.stop();
    QTimer::singleShot(0, this, [connection] {});
}

} // namespace relayhall

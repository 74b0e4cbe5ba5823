#pragma once

#include "controlrequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace console {

// What relayhallctl was told on its command line.
struct Invocation
{
    bool json = false;
    QString socket; // --socket; empty: the places relayhalld makes it in
    std::optional<control::Request> request;
    // Set when the program stops before it talks to a server: --help and --version (0), a bad
    // command or argument (2).
    std::optional<int> stopStatus;
    QString stopText;
};

Invocation readInvocation(const QStringList &arguments);

// The answer of a server, or why there is none: a status (an exit status, 3 when no server
// answered or it was not allowed) and its fields as the server sent them.
struct Reply
{
    int status = 3;
    QJsonObject answer; // "status", "message" and the command's fields
};

// Sends the request to the first place a trusted relayhalld listens at and reads its answer.
// A socket that refuses connections at the system's place (a reload between two programs) is
// tried again for a little while.
Reply ask(const control::Request &request, const QString &socket);

// The whole program: the exit status, and what it writes to standard output and error.
int runConsole(const QStringList &arguments, QByteArray &out, QByteArray &err);

} // namespace console

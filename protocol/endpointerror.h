#pragma once

#include <QString>

#include <cstring>

namespace protocol {

// Why a bind, a send or a join's step failed: a number and a text to show with it. The number
// is the system's or the socket layer's, or one of the programs' own below, which lie above
// both.
struct EndpointError
{
    // A port no UDP socket can bind.
    static constexpr int BadPort = 1001;
    // A host text that names no IPv4 host, or a name that was not found.
    static constexpr int BadHost = 1002;
    // A socket handed down by an earlier run of the server that is no bound UDP socket.
    static constexpr int NotTheSocket = 1003;

    int number = 0;
    QString description;
};

// A failure the system reported by its error number, with the system's text for it.
inline EndpointError systemError(int number)
{
    return { number, QString::fromLocal8Bit(std::strerror(number)) };
}

} // namespace protocol

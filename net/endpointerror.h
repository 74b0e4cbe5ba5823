#pragma once

#include <QString>

#include <cstring>

namespace net {

// Why a bind or a send failed: a number and a text to show with it.
struct EndpointError
{
    int number = 0;
    QString description;
};

// A failure the system reported by its error number, with the system's text for it.
inline EndpointError systemError(int number)
{
    return { number, QString::fromLocal8Bit(std::strerror(number)) };
}

} // namespace net

#pragma once

#include <QString>

namespace net {

// Why a bind or a send failed: a number and a text to show with it.
struct EndpointError
{
    int number = 0;
    QString description;
};

} // namespace net

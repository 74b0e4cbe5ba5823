#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace protocol {

// Where one datagram goes: an IPv4 address and port, in host byte order, and the local address
// it leaves from (0: the system's choice). A server answers from the address a user reached,
// since the user's client hears only the address it sent to.
struct Destination
{
    quint32 address = 0;
    quint16 port = 0;
    quint32 from = 0;
    friend bool operator==(const Destination &, const Destination &) = default;
};

// "192.168.1.20" to its value; none for anything but four dotted decimal numbers up to 255.
std::optional<quint32> parseIPv4(QStringView dotted);
QString dottedIPv4(quint32 address);

} // namespace protocol

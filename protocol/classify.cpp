#include "classify.h"

#include "literals.h"

#include <cstring>

namespace protocol {
namespace {

// A prefix of the protocol's, compared inline: the server asks this of every datagram, and the
// prefixes' sizes are known here.
bool startsWith(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size()
        && std::memcmp(text.data(), prefix.data(), std::size_t(prefix.size())) == 0;
}

bool isPrefixPlus(QByteArrayView text, QByteArrayView prefix, QByteArrayView rest)
{
    // Without the size test the two parts could overlap: "Drop_" begins with "Drop_" and ends with
    // the nick "_", but its size is 5, not 6.
    return text.size() == prefix.size() + rest.size() && text.startsWith(prefix)
        && text.endsWith(rest);
}

} // namespace

ServerDatagram classifyAtServer(QByteArrayView text)
{
    if (startsWith(text, FarewellPrefix))
        return { ServerKind::Farewell, text.sliced(FarewellPrefix.size()) };
    if (startsWith(text, JoinPrefix))
        return { ServerKind::Join, text.sliced(JoinPrefix.size()) };
    // The looked-up name starts one character early, at the underscore of "Drop_", so the
    // ordinary "Drop_" + nick never names a slot (only a nick "_" + nick would).
    if (startsWith(text, DropPrefix))
        return { ServerKind::Drop, text.sliced(DropPrefix.size() - 1) };
    if (startsWith(text, ColorPrefix))
        return { ServerKind::Color, {} };
    if (text == CloseOrder || startsWith(text, RosterPrefix))
        return { ServerKind::ServerOrder, {} };
    return {};
}

ClientKind classifyAtClient(QByteArrayView text, QByteArrayView ownNick)
{
    if (isPrefixPlus(text, DropPrefix, ownNick))
        return ClientKind::Drop;
    if (text == CloseOrder)
        return ClientKind::Close;
    if (isPrefixPlus(text, ColorPrefix, ownNick))
        return ClientKind::Color;
    if (text.startsWith(RosterPrefix))
        return ClientKind::Roster;
    return ClientKind::Show;
}

bool isMadeOfSpaces(QByteArrayView text)
{
    for (const char c : text) {
        if (c != ' ')
            return false;
    }
    return true;
}

char *toString(ServerKind kind)
{
    // Indexed by the enum's value, so the order must match ServerKind. The caller owns the
    // returned copy and frees it with delete[].
    static const char *const names[]
        = { "Farewell", "Join", "Drop", "Color", "ServerOrder", "Relay" };
    return qstrdup(names[int(kind)]);
}

char *toString(ClientKind kind)
{
    static const char *const names[] = { "Drop", "Close", "Color", "Roster", "Show" };
    return qstrdup(names[int(kind)]);
}

} // namespace protocol

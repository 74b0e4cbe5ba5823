/*
 * Turns the setup dialog's texts and a random draw into the ports and host that the join uses.
 */
#include "joinrules.h"

#include "literals.h"
#include "numbertext.h"

#include <climits>
#include <cmath>

namespace wisplet {

int localPortFor(const QString &portText)
{
    const auto number = text::readNumber(portText);
    if (!number)
        return protocol::DefaultClientPort;
    const double rounded = text::roundHalfEven(*number);
    // Out-of-range numbers stay out of range, so that the bind refuses them.
    if (rounded > INT_MAX)
        return INT_MAX;
    if (rounded < INT_MIN)
        return INT_MIN;
    // Only values an int can hold get here; converting any other would be undefined.
    return int(rounded);
}

QString serverHostFor(const QString &hostText)
{
    return hostText.isEmpty() ? QString::fromLatin1(protocol::DefaultServerHost) : hostText;
}

int defaultLocalPort(double draw)
{
    // A draw of 0.5 gives 49.5, cut to 49, so port 9049.
    return protocol::DefaultClientPort + int(std::floor(draw * protocol::ClientPortChoices));
}

} // namespace wisplet

#include "clientclock.h"

namespace wisplet {

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace wisplet

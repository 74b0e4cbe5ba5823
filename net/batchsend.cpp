#include "batchsend.h"

#include <algorithm>
#include <cerrno>

namespace net {

BatchSendResult sendBatch(BatchSendCalls &calls, std::size_t count, int waitLimitMs)
{
    BatchSendResult result;
    const std::int64_t deadline = calls.nowMs() + waitLimitMs;
    std::size_t done = 0;
    // A refusal reported for an earlier datagram fails the next send without sending it; such a
    // send is made once more.
    bool retriedRefusal = false;
    while (done < count) {
        const int taken = calls.send(done, count - done);
        if (taken > 0) {
            done += std::size_t(taken);
            result.sent += std::size_t(taken);
            retriedRefusal = false;
            continue;
        }
        const int error = -taken;
        if (error == EINTR)
            continue;
        if (error == ECONNREFUSED && !retriedRefusal) {
            retriedRefusal = true;
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || taken == 0) {
            const std::int64_t left = deadline - calls.nowMs();
            if (left <= 0) {
                result.dropped = count - done;
                result.lastError = error;
                break;
            }
            // Poll does not see a full device queue (ENOBUFS): wait a little and try again.
            if (error == ENOBUFS)
                calls.pause(int(std::min<std::int64_t>(left, 1)));
            else
                calls.waitWritable(int(left));
            continue;
        }
        ++result.failed;
        result.lastError = error;
        ++done;
        retriedRefusal = false;
    }
    return result;
}

} // namespace net

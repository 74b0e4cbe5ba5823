#include "helperthreads.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace process {

namespace {

std::atomic<int> atWork { 0 };

} // namespace

void startHelper(std::function<void()> work)
{
    atWork.fetch_add(1);
    std::thread([work = std::move(work)] {
        work();
        atWork.fetch_sub(1);
    }).detach();
}

int helpersAtWork()
{
    return atWork.load();
}

int endOfProgram(int status)
{
    if (helpersAtWork() == 0)
        return status;
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace process

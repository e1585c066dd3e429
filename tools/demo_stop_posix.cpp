#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "demo_stop.h"

namespace {

sigset_t stop_signals;

}  // namespace

bool prepare_stop(bool exit_with_parent)
{
    // A shell starts background jobs with SIGINT ignored, and an ignored signal never
    // reaches sigwait. Blocked before the server starts, so its threads inherit the mask.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    if (exit_with_parent) {
        // A crashed or killed korvane must not leave its demo site holding the port.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) return false;  // it ended before this line
    }
    return true;
}

void wait_for_stop()
{
    int received = 0;
    sigwait(&stop_signals, &received);
}

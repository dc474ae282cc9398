#include "platform/process.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "common/log.h"

namespace tolmare::platform {

namespace {
sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}
}  // namespace

void exit_process(int code) {
    log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

void block_termination_signals() {
    const sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_termination_signal() {
    const sigset_t set = termination_set();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

}  // namespace tolmare::platform

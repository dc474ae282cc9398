#include "platform/process.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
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

void unblock_termination_signals() {
    const sigset_t set = termination_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void release_free_memory() { malloc_trim(0); }

int wait_for_termination_signal() {
    const sigset_t set = termination_set();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

}  // namespace tolmare::platform

namespace tolmare::platform {

std::optional<std::int64_t> ms_since_process_start() {
    // Field 22 of /proc/self/stat is the start in clock ticks after boot; the command name
    // before it may hold spaces, so counting starts after its closing parenthesis.
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    const long ticks = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    const double started_ms = std::stod(field) * 1000.0 / static_cast<double>(ticks);
    const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return static_cast<std::int64_t>(now_ms - started_ms);
}

}  // namespace tolmare::platform

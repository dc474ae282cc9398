/*
 * Starts other programs, replaces the running process with a fresh one, ends it, and measures its
 * age. Blocking, unblocking and waiting for termination signals share one signal set; block before
 * waiting, since sigwait needs the signals blocked. The remaining calls turn off core dumps and
 * return free heap memory to the system.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// _exit runs no atexit handlers or static destructors and leaves stdio buffers unwritten, so log
// and streams are flushed first.
void exit_process(int code) {
    log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

Result<pid_t> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The actions run in the order added: descriptor 1 must be open before 2 can copy it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals survive an exec; without this reset a child started while
    // SIGTERM is blocked here would not react to it.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // glibc reports a failed exec of the child here, not only a failed fork.
    const int err = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return Error::from_errno(err);
    return pid;
}

Error restart_process() {
    // The arguments as the system keeps them: NUL-separated, the program's name first.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
        // For "a", NUL, "-b", NUL the size is 5: the NULs are found at 1 and 4, at goes 0, 2, 5,
        // and the loop ends with two arguments. An empty argument is kept.
        const std::size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    std::vector<char*> argv;
    // These pointers lead into args, which must stay unchanged until the exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    log::flush();
    // Every descriptor of ours is close-on-exec, so the new program can take the lock again.
    execv("/proc/self/exe", argv.data());
    return Error::from_errno(errno);
}

void block_termination_signals() {
    // The mask belongs to the calling thread and passes to threads it starts later, so block
    // before starting them.
    const sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_termination_signals() {
    const sigset_t set = termination_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

Status keep_memory_private() {
    Status result;
    const rlimit none{0, 0};
    // A failure here does not skip the next step. Child processes inherit the zero limit.
    if (setrlimit(RLIMIT_CORE, &none) != 0) result = Error::from_errno(errno).context("kerndumps uitzetten");
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) result = Error::from_errno(errno).context("proces niet dumpbaar maken");
    return result;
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
    // Skips the parenthesis and the space, so the first word read is field 3 and the twentieth is
    // field 22.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    const long ticks = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    // With 100 ticks a second, a start of 12345 is 123450 ms; at 200.5 s after boot the answer is
    // 77050.
    const double started_ms = std::stod(field) * 1000.0 / static_cast<double>(ticks);
    const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return static_cast<std::int64_t>(now_ms - started_ms);
}

}  // namespace tolmare::platform

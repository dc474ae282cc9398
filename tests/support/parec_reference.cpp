/*
 * Runs parec as a child writing into a pipe and gathers its raw samples with their arrival times.
 * The constructor spawns it and starts a reader thread, which appends each chunk to bytes_ and the
 * running sample count to marks_ until the pipe ends. The queries read those two vectors under
 * mutex_, so a test may call them while sound is still coming in.
 */
#include "support/parec_reference.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tolmare::test {

ParecReference::ParecReference(const std::map<std::string, std::optional<std::string>>& env,
                               const std::string& device, std::uint32_t rate, std::uint16_t channels,
                               std::optional<int> latency_ms)
    : rate_(rate), channels_(channels) {
    std::vector<std::string> args{"/usr/bin/parec", "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                                  "--channels=" + std::to_string(channels), "-d", device};
    if (latency_ms) args.push_back("--latency-msec=" + std::to_string(*latency_ms));
    // A map lets an entry of env replace the inherited variable of the same name, or drop it when
    // its value is nullopt.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> flat;
    for (const auto& [k, v] : vars) flat.push_back(k + "=" + v);
    // These pointers lead into the strings of args and flat, so neither vector may change until
    // posix_spawn has returned.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& f : flat) envp.push_back(f.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard output loses the close-on-exec flag while both original ends keep it,
    // so the pipe ends for the reader once parec has exited.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    started_ = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("parec could not start");
    }
    out_ = fds[0];
    reader_ = std::thread([this] { read_all(); });
    pthread_setname_np(reader_.native_handle(), "parec-reader");
}

ParecReference::~ParecReference() { stop(); }

// The reader runs until the pipe ends, which follows parec's exit, so the join also takes in what
// was left there. Closing out_ before the join would pull the descriptor from under a running
// read. A second call finds nothing left to do.
void ParecReference::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

void ParecReference::read_all() {
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        const ssize_t n = ::read(out_, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const auto at = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), chunk.begin(), chunk.begin() + n);
        marks_.emplace_back(bytes_.size() / 2, at);
    }
}

std::optional<ParecReference::Instant> ParecReference::first_data() const {
    std::lock_guard lock(mutex_);
    if (marks_.empty()) return std::nullopt;
    return marks_.front().second;
}

std::optional<ParecReference::Instant> ParecReference::first_sample_at() const {
    std::lock_guard lock(mutex_);
    std::optional<Instant> earliest;
    for (const auto& [count, at] : marks_) {
        // At 48000 Hz and two channels, a mark of 9600 samples is 4800 frames, so that chunk puts
        // the start 100 ms before its arrival.
        const auto frames = static_cast<double>(count / channels_);
        const auto start = at - std::chrono::duration_cast<Instant::duration>(
                                    std::chrono::duration<double>(frames / static_cast<double>(rate_)));
        if (!earliest || start < *earliest) earliest = start;
    }
    return earliest;
}

std::vector<std::int16_t> ParecReference::samples() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int16_t> out(bytes_.size() / 2);
    std::memcpy(out.data(), bytes_.data(), out.size() * 2);
    return out;
}

std::vector<std::pair<std::size_t, ParecReference::Instant>> ParecReference::marks() const {
    std::lock_guard lock(mutex_);
    return marks_;
}

std::vector<std::pair<std::size_t, std::size_t>> zero_runs(const std::vector<std::int16_t>& mono, std::size_t shortest) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = 0;
    while (i < mono.size()) {
        if (mono[i] != 0) {
            ++i;
            continue;
        }
        const std::size_t from = i;
        while (i < mono.size() && mono[i] == 0) ++i;
        // With {0, 0, 5, 0} and shortest 2 only (0, 2) is kept; a run that reaches the end of the
        // samples counts too.
        if (i - from >= shortest) out.emplace_back(from, i - from);
    }
    return out;
}

}  // namespace tolmare::test

#pragma once
// What the vault's benchmarks share: their failure exit, an in-memory keyring for the vault identity, the
// process's memory figures, reproducible data and a source file of the size asked for, a copy
// forced to disk, and a tool started as a child.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/secret_store.h"

extern char** environ;

namespace tolmare::bench {

namespace fs = std::filesystem;

// The folder a failing benchmark removes before it exits (its large files); empty for none.
inline fs::path failure_cleanup_dir;

// Prints "<program>: <what>", removes failure_cleanup_dir and exits with 1.
[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::error_code ec;
    if (!failure_cleanup_dir.empty()) fs::remove_all(failure_cleanup_dir, ec);
    std::exit(1);
}

template <class T>
T must(Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().full());
    return std::move(r).value();
}
inline void must(Status s, const char* what) {
    if (!s) die(std::string(what) + ": " + s.error().full());
}

// 3 h of 16 kHz mono 16-bit samples behind a 44-byte WAV header.
inline constexpr std::uint64_t three_hour_track = 3ull * 3600 * 16000 * 2 + 44;

// The benchmarks keep the identity in memory instead of the user's keyring.
class MemoryStore final : public platform::SecretStore {
public:
    Result<std::string> read(const platform::SecretAddress& a) override {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(a.target);
        if (it == items_.end()) return platform::no_entry_error();
        return it->second;
    }
    Status write(const platform::SecretAddress& a, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        items_[a.target] = std::string(secret);
        return {};
    }
    Status remove(const platform::SecretAddress& a) override {
        std::lock_guard lock(mutex_);
        items_.erase(a.target);
        return {};
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

// kB from /proc/self/status ("VmHWM", "VmRSS").
inline long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key) + 1, nullptr, 10);
    return -1;
}

// Reproducible data that does not compress (the cipher sees no pattern to profit from): the
// same seed gives the same bytes, so a benchmark can check a result without keeping a copy.
class PseudoRandom {
public:
    explicit PseudoRandom(std::uint64_t seed = 0x9E3779B97F4A7C15ull) : x_(seed) {}
    void fill(std::vector<std::uint8_t>& block) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            x_ ^= x_ << 13;
            x_ ^= x_ >> 7;
            x_ ^= x_ << 17;
            std::memcpy(block.data() + i, &x_, 8);
        }
    }

private:
    std::uint64_t x_;  // never 0
};

// `size` bytes of pseudo-random data after `head`; false when the file cannot be written.
inline bool write_source(const fs::path& path, std::uint64_t size, const std::string& head = {}) {
    std::vector<std::uint8_t> block(1 << 20);
    PseudoRandom random;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = head.size() <= size && ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    for (std::uint64_t done = head.size(); ok && done < size;) {
        random.fill(block);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
        done += n;
    }
    return ::close(fd) == 0 && ok;
}

// Copies a file and forces the copy to disk: what the disk allows for writing those bytes.
inline void copy_to_disk(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) die("kopie openen");
    std::vector<char> buffer(4 << 20);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
        if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) die("kopie schrijven");
    if (::fsync(out) != 0) die("kopie naar schijf");
    ::close(in);
    ::close(out);
}

// Forgets the peak resident size so far: from here on VmHWM counts from the current size, so a
// set-up that was larger than what is measured next cannot hide it.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a program with `args` (args[0] is its path); answers its exit code, or 128 + signal.
inline int run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 127;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child's run: its exit code (as run_tool), wall seconds and CPU seconds (user + system).
struct ToolRun {
    int code = 127;
    double wall = 0;
    double cpu = 0;
};

inline double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds of this process so far, all its threads.
inline double own_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return cpu_seconds(u);
}

inline ToolRun run_tool_measured(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ToolRun run;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu = cpu_seconds(u);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The median of a few figures (the upper middle of an even count).
inline double median(std::vector<double> xs) {
    if (xs.empty()) return 0;
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
}

// The load average over the last minute.
inline double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace tolmare::bench

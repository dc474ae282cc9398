#pragma once
// What the vault's benchmarks share: an in-memory keyring for the vault identity, the
// process's memory figures, a source file of the size asked for and a tool started as a child.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// `size` bytes of pseudo-random data (the cipher sees no pattern to profit from); false when
// the file cannot be written.
inline bool write_source(const fs::path& path, std::uint64_t size, const std::string& head = {}) {
    std::vector<std::uint8_t> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = head.size() <= size && ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    for (std::uint64_t done = head.size(); ok && done < size;) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(block.data() + i, &x, 8);
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
        done += n;
    }
    return ::close(fd) == 0 && ok;
}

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

}  // namespace tolmare::bench

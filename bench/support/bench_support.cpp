/*
 * Gives the benchmarks their common groundwork: a failure exit, secrets kept in a map, memory
 * figures, a work folder, reproducible files and child processes. write_pseudo_random_file draws
 * its blocks from one PseudoRandom, so equal size and seed give equal files, which same_content
 * can compare byte for byte. Set-up that fails ends the process through die, while a missing
 * memory figure comes back as -1.
 */
#include "support/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace tolmare::bench {

void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    // std::exit does not unwind the stack, so destructors of the callers' locals do not run.
    std::exit(1);
}

Result<std::string> MemoryStore::read(const platform::SecretAddress& a) {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(a.target);
    if (it == items_.end()) return platform::no_entry_error();
    return it->second;
}

Status MemoryStore::write(const platform::SecretAddress& a, std::string_view secret) {
    std::lock_guard lock(mutex_);
    items_[a.target] = std::string(secret);
    return {};
}

Status MemoryStore::remove(const platform::SecretAddress& a) {
    std::lock_guard lock(mutex_);
    items_.erase(a.target);
    return {};
}

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    // The key comes without its colon, which the + 1 skips: for "VmRSS" the line "VmRSS: 5120 kB"
    // gives 5120.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key) + 1, nullptr, 10);
    return -1;
}

fs::path make_work_dir(const fs::path& parent, const std::string& prefix) {
    // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds
    // the real name.
    std::string templ = ((parent.empty() ? fs::temp_directory_path() : parent) / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data())) die("werkmap maken: " + std::string(std::strerror(errno)));
    return templ;
}

void PseudoRandom::fill(std::vector<std::uint8_t>& block) {
    // Fills whole 8-byte words only: of a 20-byte block the last 4 bytes stay as they were. A
    // state of 0 would stay 0 and give nothing but zeros.
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        std::memcpy(block.data() + i, &x_, 8);
    }
}

void write_pseudo_random_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> block(1 << 20);
    PseudoRandom random(seed);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die("bron maken");
    for (std::uint64_t done = 0; done < size;) {
        random.fill(block);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("bron schrijven");
        done += n;
    }
    ::close(fd);
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
        // Both reads gave nothing after equal blocks, so the files ended together; two empty files
        // count as equal.
        if (fa.gcount() == 0) return true;
    }
}

int run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) die("start van " + args[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tolmare::bench

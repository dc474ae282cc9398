#pragma once
// What the benchmarks share: their failure exit, an in-memory secret store (so no benchmark
// touches the user's keyring), peak memory, large reproducible files and the tools they are
// measured against.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/secret_store.h"

namespace tolmare::bench {

namespace fs = std::filesystem;

// Prints "<program>: <what>" and exits with 1.
[[noreturn]] void die(const std::string& what);

template <class T>
T must(Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().full());
    return std::move(r).value();
}
inline void must(Status s, const char* what) {
    if (!s) die(std::string(what) + ": " + s.error().full());
}

class MemoryStore final : public platform::SecretStore {
public:
    Result<std::string> read(const platform::SecretAddress& a) override;
    Status write(const platform::SecretAddress& a, std::string_view secret) override;
    Status remove(const platform::SecretAddress& a) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

// kB from /proc/self/status ("VmHWM", "VmRSS").
long status_kb(const char* key);

// A fresh folder "<prefix>-XXXXXX" inside `parent` (the temporary folder when empty).
fs::path make_work_dir(const fs::path& parent, const std::string& prefix);

// Reproducible data that does not compress: the same `seed` gives the same bytes.
class PseudoRandom {
public:
    explicit PseudoRandom(std::uint64_t seed) : x_(seed | 1) {}
    void fill(std::vector<std::uint8_t>& block);

private:
    std::uint64_t x_;
};
void write_pseudo_random_file(const fs::path& path, std::uint64_t size, std::uint64_t seed);
bool same_content(const fs::path& a, const fs::path& b);

// Runs a program to its end; answers its exit code (128 + signal).
int run_tool(const std::vector<std::string>& args);

}  // namespace tolmare::bench

#pragma once
// The program's one log: every module writes under its own target, all into one size-capped
// file. Messages are Dutch, but for the self-updater's own. Secrets (tokens, pairing codes,
// identities, the gateway's path token) never go into a log line.

#include <filesystem>
#include <spdlog/spdlog.h>
#include <utility>

namespace tolmare::log {

// `updater` is the self-updater's own target; its messages are English.
enum class Target { lib, audio, sync, proxy, pairing, notities, config, updater };

inline constexpr std::size_t max_log_bytes = 2 * 1024 * 1024;
inline constexpr const char* log_file_name = "tolmare-client.log";

// The logger of one target; it drops everything until a sink is installed.
spdlog::logger& logger(Target target);

// Sends every target to `sink` from now on, at level info (debug and trace are dropped).
void install_sink(spdlog::sink_ptr sink);
// The file sink: `dir`/tolmare-client.log, at most 2 MiB, one file (it starts afresh when full);
// null when the file cannot be opened.
spdlog::sink_ptr file_sink(const std::filesystem::path& dir);
void flush();

template <class... A>
void info(Target t, spdlog::format_string_t<A...> f, A&&... a) {
    logger(t).info(f, std::forward<A>(a)...);
}
template <class... A>
void warn(Target t, spdlog::format_string_t<A...> f, A&&... a) {
    logger(t).warn(f, std::forward<A>(a)...);
}
template <class... A>
void error(Target t, spdlog::format_string_t<A...> f, A&&... a) {
    logger(t).error(f, std::forward<A>(a)...);
}
template <class... A>
void debug(Target t, spdlog::format_string_t<A...> f, A&&... a) {
    logger(t).debug(f, std::forward<A>(a)...);
}

}  // namespace tolmare::log

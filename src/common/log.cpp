#include "common/log.h"

#include <array>
#include <mutex>
#include <spdlog/sinks/rotating_file_sink.h>
#include <system_error>

namespace tolmare::log {

namespace {

constexpr std::array<const char*, 8> target_names = {
    "tolmare_client_lib",          "tolmare_client_lib::audio", "tolmare_client_lib::sync",
    "tolmare_client_lib::proxy",   "tolmare_client_lib::pairing",
    "tolmare_client_lib::notities", "tolmare_client_lib::config", "tolmare_updater",
};

struct Loggers {
    std::array<std::shared_ptr<spdlog::logger>, target_names.size()> by_target;
    Loggers() {
        for (std::size_t i = 0; i < target_names.size(); ++i) {
            by_target[i] = std::make_shared<spdlog::logger>(target_names[i]);
            by_target[i]->set_level(spdlog::level::info);
        }
    }
};

// Never destroyed: worker threads may still log while the process leaves.
Loggers& loggers() {
    static auto* all = new Loggers();
    return *all;
}

}  // namespace

spdlog::logger& logger(Target target) { return *loggers().by_target[static_cast<std::size_t>(target)]; }

void install_sink(spdlog::sink_ptr sink) {
    sink->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%^%l%$] %v");
    for (auto& l : loggers().by_target) {
        l->sinks().clear();
        l->sinks().push_back(sink);
        // The log is small; flushing each line keeps it whole when the process is ended.
        l->flush_on(spdlog::level::info);
    }
}

spdlog::sink_ptr file_sink(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // max_files 0: when the file is full it is truncated and written afresh; no copies.
    try {
        return std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / log_file_name).string(),
                                                                       max_log_bytes, 0);
    } catch (const spdlog::spdlog_ex&) {
        return nullptr;
    }
}

void flush() {
    for (auto& l : loggers().by_target) l->flush();
}

}  // namespace tolmare::log

/*
 * Hands a ring-buffer sink to the program's log and filters what it holds only when a test asks.
 * Lines of other targets therefore take up room too: with the default capacity, 600 logged lines
 * leave the last 512, whatever their target.
 */
#include "support/log_capture.h"

#include <fmt/format.h>
#include <string_view>

#include "common/log.h"

namespace tolmare::test {

LogCapture::LogCapture(std::string target, std::size_t capacity)
    : target_(std::move(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity)) {
    log::install_sink(sink_);
}

std::vector<std::string> LogCapture::texts(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    // last_raw() returns copies, oldest first, so logging from another thread does not disturb the
    // loop.
    for (const auto& m : sink_->last_raw())
        if (m.level == level && (target_.empty() || m.logger_name == target_))
            out.emplace_back(m.payload.data(), m.payload.size());
    return out;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    for (const auto& m : sink_->last_raw())
        if (target_.empty() || m.logger_name == target_)
            out.push_back(fmt::format("{}|{}|{}", m.logger_name, spdlog::level::to_string_view(m.level),
                                      std::string_view(m.payload.data(), m.payload.size())));
    return out;
}

}  // namespace tolmare::test

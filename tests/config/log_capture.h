/*
 * Collects the warnings of one log target for a test: the constructor adds a ring buffer to the
 * log, and warnings() filters what that buffer holds by level and logger name.
 */
#pragma once

#include <memory>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <vector>

#include "common/log.h"

namespace tolmare::config {

// The warnings written under one log target while it lives.
class WarningCapture {
public:
    explicit WarningCapture(std::string target)
        : target_(std::move(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        log::install_sink(sink_);
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        // The ring keeps 64 messages before filtering, so other targets and levels can push older
        // warnings out.
        for (const auto& m : sink_->last_raw())
            if (m.level == spdlog::level::warn && m.logger_name == target_)
                out.emplace_back(m.payload.data(), m.payload.size());
        return out;
    }

private:
    std::string target_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tolmare::config

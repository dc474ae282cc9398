#pragma once
// What the program logs while a test runs: the capture becomes the log's sink and keeps the
// last lines.

#include <cstddef>
#include <memory>
#include <spdlog/common.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <vector>

namespace tolmare::test {

class LogCapture {
public:
    // Only the lines of `target`, a logger name such as "tolmare_client_lib::sync"; all
    // targets when it is empty.
    explicit LogCapture(std::string target = {}, std::size_t capacity = 512);

    std::vector<std::string> texts(spdlog::level::level_enum level) const;
    std::vector<std::string> warnings() const { return texts(spdlog::level::warn); }
    std::vector<std::string> infos() const { return texts(spdlog::level::info); }
    // "target|level|text" of every line so far.
    std::vector<std::string> lines() const;

private:
    std::string target_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tolmare::test

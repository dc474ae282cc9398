#pragma once
// File-step hooks for tests: `fault` picks the steps that fail (none when empty), and a retry
// never sleeps.

#include <chrono>
#include <filesystem>
#include <functional>

#include "common/files.h"

namespace tolmare::test {

inline files::Hooks quiet_hooks(std::function<int(files::Step, const std::filesystem::path&)> fault = {}) {
    files::Hooks hooks;
    hooks.fault = std::move(fault);
    hooks.sleep = [](std::chrono::milliseconds) {};
    return hooks;
}

}  // namespace tolmare::test

#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifier.h"

namespace tolmare::test {

// Records what would have been shown; refuses with `refusal` when set.
struct FakeNotifier : platform::Notifier {
    std::vector<std::pair<std::string, std::string>> shown;
    std::optional<std::string> refusal;
    std::mutex mutex;

    Status show(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex);
        if (refusal) return Error(*refusal);
        shown.emplace_back(title, body);
        return {};
    }
};

}  // namespace tolmare::test

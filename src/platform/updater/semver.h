#pragma once
// Versions as Semantic Versioning 2.0.0 writes them: MAJOR.MINOR.PATCH, then optionally "-" and
// dot-separated pre-release identifiers, then optionally "+" and build metadata. Precedence
// ignores the build metadata; a pre-release ranks below its release.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmare::platform::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::string build;
};

// None for a text that is not a version in exactly that form (no leading "v", no leading
// zeros in numbers, no empty identifiers).
std::optional<Version> parse_version(std::string_view text);

// The order of precedence.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

}  // namespace tolmare::platform::updater

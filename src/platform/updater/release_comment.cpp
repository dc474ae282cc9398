/*
 * Writes the trusted comment that ties a signature to one release, and checks such a comment
 * against the release on offer. The check parses the fields, compares product, version and
 * platform as exact text, and last requires the version to be newer than the running one. Each
 * failure goes through refusal, which marks the error as NotTheRelease.
 */
#include "platform/updater/release_comment.h"

#include <optional>
#include <vector>

namespace tolmare::platform::updater {

namespace {

constexpr std::string_view refused = "Het installatieprogramma is geweigerd: ";

Error refusal(const std::string& why) { return Error(std::string(refused) + why).mark<NotTheRelease>(); }

// Views into the parsed comment, so valid only as long as its text is.
struct Fields {
    std::string_view product;
    std::string_view version;
    std::string_view platform;
};

// The three fields in their order, each "name:value" and one space apart; none for anything else.
std::optional<Fields> parse_fields(std::string_view comment) {
    constexpr std::string_view names[] = {"product:", "version:", "platform:"};
    std::string_view values[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (!comment.starts_with(names[i])) return std::nullopt;
        comment.remove_prefix(names[i].size());
        // The first two values end at a space and the last takes the rest. In "product:p
        // version:1.2.0 platform:linux-x86_64", `end` is 1, 5 and 12 in turn; an empty value gives
        // 0 and is refused.
        const auto end = i < 2 ? comment.find(' ') : comment.size();
        if (end == comment.npos || end == 0) return std::nullopt;
        values[i] = comment.substr(0, end);
        comment.remove_prefix(i < 2 ? end + 1 : end);
    }
    // The last value was taken whole, so a space in it means that something follows the platform.
    if (values[2].find(' ') != std::string_view::npos) return std::nullopt;
    return Fields{values[0], values[1], values[2]};
}

}  // namespace

// Must keep the order and spacing that parse_fields expects; an empty version or platform, or one
// with a space in it, would not be read back.
std::string release_comment(std::string_view version, std::string_view platform) {
    return "product:" + std::string(release_product) + " version:" + std::string(version) +
           " platform:" + std::string(platform);
}

Status check_release_comment(std::string_view comment, std::string_view version, std::string_view platform,
                             const Version& running) {
    const auto fields = parse_fields(comment);
    if (!fields || fields->product != release_product)
        return refusal("de handtekening noemt geen release van de Tolmare-client.");
    if (fields->version != version)
        return refusal("het is ondertekend als versie " + std::string(fields->version) + ", niet als " +
                       std::string(version) + ".");
    if (fields->platform != platform)
        return refusal("het is ondertekend voor " + std::string(fields->platform) + ", niet voor " +
                       std::string(platform) + ".");
    const auto parsed = parse_version(fields->version);
    if (!parsed) return refusal("versie " + std::string(fields->version) + " is geen geldige versie.");
    // Equal counts as not newer, so a correctly signed copy of the running version is refused like
    // an older one.
    if (compare_precedence(*parsed, running) <= 0)
        return refusal("versie " + std::string(fields->version) + " is niet nieuwer dan deze.");
    return {};
}

}  // namespace tolmare::platform::updater

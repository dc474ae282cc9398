#pragma once
// What a release's signature vouches for: its trusted comment names the product, the version
// and the platform, as "product:tolmare-client version:1.3.0 platform:linux-x86_64"
// (scripts/make-installer signs with it). The signature alone covers the bytes, not which
// release they are; without this an installer signed for one version would pass as any other.
//
// The refusals are the user's to read, so they are Dutch and marked NotTheRelease.

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/updater/semver.h"

namespace tolmare::platform::updater {

inline constexpr std::string_view release_product = "tolmare-client";

// Marks a verified installer that is not the release the manifest announced, or not newer.
struct NotTheRelease {};

// The trusted comment a release of `version` for `platform` is signed with.
std::string release_comment(std::string_view version, std::string_view platform);

// Succeeds when `comment`, the verified trusted comment, is exactly release_comment(`version`,
// `platform`) and that version ranks above `running`.
Status check_release_comment(std::string_view comment, std::string_view version, std::string_view platform,
                             const Version& running);

}  // namespace tolmare::platform::updater

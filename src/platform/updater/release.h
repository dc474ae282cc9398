#pragma once
// The release manifest an update endpoint answers: a JSON object with `version`, optional
// `notes` and `pub_date`, and the installer's `url` and Minisign `signature` (the text of the
// signature file), either as members of their own or in `platforms`, an object of such pairs
// keyed by platform name. Other members are ignored. Messages are English.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/updater/semver.h"

namespace tolmare::platform::updater {

struct Release {
    std::string version;  // as the manifest gives it
    Version parsed;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// The release for `platform` ("linux-x86_64") in a manifest body.
Result<Release> parse_release(std::string_view body, std::string_view platform);

}  // namespace tolmare::platform::updater

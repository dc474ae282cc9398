#pragma once
// Taking a command's arguments out of the page's argument object. Unknown keys are ignored;
// a missing or malformed argument is answered in the shell's own words, naming the command
// and the key, before the command's body runs.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "recorder/recording_meta.h"

namespace tolmare::lib {

Result<std::string> text_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
// Absent or null gives nullopt.
Result<std::optional<std::string>> optional_text_arg(const nlohmann::json& args, std::string_view command,
                                                     std::string_view key);
// A whole number (no fraction) within the signed 64-bit range.
Result<std::int64_t> integer_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<nlohmann::json> object_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
// A recording's metadata object, read by the rule of the stored records.
Result<audio::RecordingMeta> recording_meta_arg(const nlohmann::json& args, std::string_view command,
                                                std::string_view key);

}  // namespace tolmare::lib

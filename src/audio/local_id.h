#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolmare::audio {

// The identity of a recording that starts at `millis` (Unix milliseconds), as decimal text.
// While that identity already names a folder under `recordings`, `vault` or `notities` in
// `data_dir`, the next millisecond is taken: a repeated identity would reuse an older
// recording's folder and overwrite its tracks and manifest (a clock set back, or set before
// 1970, which gives 0).
std::string make_local_id(std::uint64_t millis, const std::filesystem::path& data_dir);

}  // namespace tolmare::audio

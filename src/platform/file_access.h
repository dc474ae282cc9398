#pragma once
// Owner-only access to a folder the client keeps its data in.

#include <filesystem>

#include "common/error.h"

namespace tolmare::platform {

// Sets `dir` to mode 0700. Refuses a symbolic link (never follows it) and a folder that belongs
// to another user ("map is van een andere gebruiker").
Status restrict_to_owner(const std::filesystem::path& dir);

}  // namespace tolmare::platform

#pragma once

#include <string_view>

namespace tolmare::test {

// Whether a thread of this process carries the kernel name `name` (at most 15 bytes).
bool thread_runs(std::string_view name);

}  // namespace tolmare::test

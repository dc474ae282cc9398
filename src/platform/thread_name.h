#pragma once

#include <string_view>

namespace tolmare::platform {

// Names the calling thread for debuggers and `ps`. Linux keeps at most 15 bytes of a thread
// name, so a longer name is cut there; the full name stays in the program's own logs.
void set_thread_name(std::string_view name);

}  // namespace tolmare::platform

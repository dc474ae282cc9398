#pragma once
// The desktop's clipboard, read for the pairing wizard's paste button: the web engine may refuse
// the page's own read of what another program copied, while a toolkit client gets it. Reading
// changes nothing on the clipboard.

#include <chrono>
#include <string>

#include "common/error.h"

namespace tolmare::platform {

// The text on the desktop's clipboard ("" when it holds none). Not on the main thread: the read
// runs on the main loop, and this waits for it at most `wait`.
Result<std::string> read_clipboard_text(std::chrono::milliseconds wait);

}  // namespace tolmare::platform

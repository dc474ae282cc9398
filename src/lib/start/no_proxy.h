#pragma once
// The start-up rewrite of the proxy exclusions, so that the loopback addresses (the gateway,
// the single-instance socket) are never sent to a proxy.

#include <optional>
#include <string>
#include <string_view>

namespace tolmare::lib {

// The next entry of a proxy-exclusion text: pieces between "," trimmed of Unicode white
// space, empty ones skipped. `rest` moves past what was read; nullopt at the end.
std::optional<std::string> split_no_proxy_list(std::string_view& rest);

// The rewritten exclusion list, from the values of NO_PROXY and no_proxy (nullopt when a
// variable is absent or not valid UTF-8): the first usable one's entries, then "127.0.0.1",
// "localhost" and "::1" unless already there (ignoring ASCII case), joined with ",".
std::string no_proxy_list(const std::optional<std::string>& upper, const std::optional<std::string>& lower);

// Sets NO_PROXY and then no_proxy to the rewritten list. Before any thread exists.
void rewrite_no_proxy_environment();

}  // namespace tolmare::lib

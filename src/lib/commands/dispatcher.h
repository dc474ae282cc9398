#pragma once
// The one entry of the page's command calls: 25 names, matched exactly. A known name starts
// its command as a task and is answered later through `reply`; the dispatcher itself never
// blocks.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tolmare::lib {

class App;

// Success carries the command's JSON value, its members in the order the command gave them;
// failure the error whose chain form the page sees.
using Reply = std::function<void(Result<nlohmann::ordered_json>)>;

// Answers false, and drops the call, for a name that is none of the 25.
bool dispatch_command(App& app, std::string_view name, nlohmann::json args, Reply reply);

// The shell's answer to a call of a command it does not have.
std::string unknown_command_text(std::string_view name);

// The 25 command names, in table order.
std::vector<std::string_view> command_names();

}  // namespace tolmare::lib

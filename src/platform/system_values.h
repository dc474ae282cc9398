#pragma once
// Values the operating system keeps about this machine and its privacy settings.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolmare::platform {

// The machine's identity as the system stores it: the content of /etc/machine-id, else of
// /var/lib/dbus/machine-id (the first file that can be read and holds more than white space),
// unchanged. None when neither can be used.
std::optional<std::string> machine_id();
// The same over an explicit list of candidate files, in order.
std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& candidates);

// Where a microphone consent setting can be kept: for the whole machine, for the user, and for
// the user's desktop programs.
enum class ConsentPlace { machine, user, user_desktop_programs };

// The stored microphone consent value at `place` ("Allow", "Deny", ...), none when not set.
// This system has no privacy switch for the microphone of desktop programs, so it is always
// none here.
std::optional<std::string> microphone_consent_value(ConsentPlace place);

// Test seams: replace the source of machine_id() / microphone_consent_value() for the whole
// process; an empty function restores the system's own.
void override_machine_id(std::function<std::optional<std::string>()> source);
void override_microphone_consent(std::function<std::optional<std::string>(ConsentPlace)> source);

}  // namespace tolmare::platform

#pragma once
// bewaar_export of a file on the Zolk: the core asks its own gateway for it (which adds the
// device token and picks the route, as for every request of the page) and streams the answer
// into the Downloads folder, so that the file never passes through the page. Its memory stays
// that of one buffer, whatever the file's size; past max_export_bytes the save stops and
// leaves nothing behind.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "lib/commands/export_save.h"

namespace tolmare::lib {

class App;

inline constexpr const char* export_path_text = "ongeldig pad voor een export";
// What of a refusal's body the page gets back (its JSON "detail" is in the first bytes).
inline constexpr std::size_t refusal_body_limit = 64 * 1024;

struct ExportSource {
    std::string path;                  // the server path, e.g. "/api/v1/conversations/7/export"
    std::optional<nlohmann::json> body;  // sent as JSON with POST; none: GET
    std::string fallback_name;         // the page's name, with the extension it asked for
};

// Whether `path` is a server path the gateway serves: "/api/" and then path and query
// characters only, without "." or ".." segments and without a fragment.
bool is_export_path(std::string_view path);

// What an answer head means for the save.
enum class ExportAnswer {
    file,      // 2xx with a file
    refusal,   // any other status: the page shows it as the Zolk's refusal
    outdated,  // 2xx with JSON or HTML: a Zolk that cannot make this format yet
};
ExportAnswer classify_export_answer(int status, std::string_view content_type);

// Fetches `source` through the gateway whose base is `gateway_base` into a new file in `dir`.
// Answers the file's path as text, or, when the Zolk gave no file, {"status": N, "soort":
// content type, "inhoud": the body as text (at most refusal_body_limit bytes)} with
// "verouderd": true for a 2xx answer that is no file. Errors: export_path_text; those of the
// transfer ("export ophalen: …"); those of ExportFile (the name, too_large_text past `limit`
// bytes, writing).
Result<nlohmann::ordered_json> fetch_export_into(const std::string& gateway_base, const std::filesystem::path& dir,
                                                 const ExportSource& source, std::uint64_t limit = max_export_bytes);

// The command body: the running gateway's base ("verbindingslaag nog niet actief" without one),
// the Downloads folder, then fetch_export_into.
Result<nlohmann::ordered_json> bewaar_export_van_zolk(App& app, const ExportSource& source);

}  // namespace tolmare::lib

/*
 * Streams one export from the gateway to disk, gathering it in a single write buffer on the way.
 * bewaar_export_van_zolk looks up the gateway's address and the target folder and hands both to
 * fetch_export_into, where the answer's head decides where the body goes: through pending into an
 * ExportFile, or into a short text that goes back to the page as JSON. A failure inside a handler
 * travels out through save_error, and an ExportFile that was not finished removes itself on every
 * early return.
 */
#include "lib/commands/export_fetch.h"

#include <mutex>
#include <vector>

#include "common/text.h"
#include "config/https_clients.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/commands/export_name.h"
#include "platform/http_client.h"

namespace tolmare::lib {

namespace http = platform::http;

namespace {

// Pieces are gathered to this size before they go to the file.
constexpr std::size_t write_buffer_size = 256 * 1024;
// A Zolk that sends nothing for this long has stopped; a file that merely arrives slowly goes on.
constexpr std::chrono::seconds stall_limit{60};

// '#', blanks, control bytes and bytes past 0x7F are not in the set, so a fragment or raw UTF-8
// makes the whole path invalid.
bool is_path_char(char c) {
    constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/%?";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           allowed.find(c) != std::string_view::npos;
}

}  // namespace

bool is_export_path(std::string_view path) {
    if (!path.starts_with("/api/")) return false;
    for (char c : path)
        if (!is_path_char(c)) return false;
    const std::string_view only_path = path.substr(0, path.find('?'));
    // `at` stands on a slash and the segment runs to the next one. "/api//x" fails on its empty
    // segment, while "/api/v1/" passes, since no slash follows its empty last segment.
    for (std::size_t at = 0; at < only_path.size();) {
        const std::size_t next = only_path.find('/', at + 1);
        const std::string_view segment =
            only_path.substr(at + 1, (next == std::string_view::npos ? only_path.size() : next) - at - 1);
        if (segment == "." || segment == ".." || (segment.empty() && next != std::string_view::npos)) return false;
        if (next == std::string_view::npos) break;
        at = next;
    }
    return true;
}

ExportAnswer classify_export_answer(int status, std::string_view content_type) {
    if (status < 200 || status > 299) return ExportAnswer::refusal;
    // Searching inside the lowered type also catches "application/problem+json" and
    // "Application/JSON; charset=utf-8". A 2xx answer without a type counts as a file.
    const std::string type = text::ascii_lower(content_type);
    if (type.find("json") != std::string::npos || type.find("text/html") != std::string::npos)
        return ExportAnswer::outdated;
    return ExportAnswer::file;
}

Result<nlohmann::ordered_json> fetch_export_into(const std::string& gateway_base, const std::filesystem::path& dir,
                                                 const ExportSource& source, std::uint64_t limit) {
    if (!is_export_path(source.path)) return Error(export_path_text);

    http::ClientSettings settings = config::set_client_user_agent({});
    // Only ever plain http to the gateway on 127.0.0.1: the address is built here from its base.
    settings.plain_http_to_loopback = true;
    settings.trust = http::Trust::system;
    settings.limits.connect = std::chrono::seconds(5);
    settings.limits.head = std::chrono::seconds(90);
    settings.limits.low_speed_bytes = 1;
    settings.limits.low_speed_time = stall_limit;
    // ExportFile gets the same limit, so whichever side notices the excess first, the caller gets
    // too_large_text marked ExportTooLarge.
    settings.max_body = static_cast<std::size_t>(limit);
    auto client = http::Client::build(std::move(settings));
    if (!client) return std::move(client).error().context("export ophalen");

    http::Request request;
    request.url = gateway_base + source.path;
    request.headers.push_back({"Accept", "*/*"});
    if (source.body) {
        request.method = "POST";
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = source.body->dump();
    }

    ExportAnswer kind = ExportAnswer::refusal;
    std::string content_type;
    std::optional<ExportFile> file;
    std::optional<Error> save_error;
    std::string pending;   // file bytes not yet written
    std::string refusal;   // the first bytes of a refusal's body

    // Dereferences file, so pending may hold bytes only after on_head has created it. False tells
    // the handler to stop the transfer, with the reason in save_error.
    auto flush = [&]() -> bool {
        if (pending.empty()) return true;
        auto wrote = file->write(pending);
        pending.clear();
        if (!wrote) save_error = std::move(wrote).error();
        return !save_error;
    };

    http::Handlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) {
        content_type = head.header("Content-Type").value_or("");
        kind = classify_export_answer(head.status, content_type);
        if (kind != ExportAnswer::file) return true;
        auto created = ExportFile::create(dir, export_name(name_from_header(head.header("X-Tolmare-Bestandsnaam")),
                                                           source.fallback_name),
                                          limit);
        if (!created) {
            save_error = std::move(created).error();
            return false;
        }
        file.emplace(std::move(created).value());
        pending.reserve(write_buffer_size);
        return true;
    };
    handlers.on_body = [&](std::string_view piece) {
        if (kind != ExportAnswer::file) {
            // The inner min keeps the subtraction from wrapping. With 65000 bytes kept and a piece
            // of 1000, 536 more are taken; the rest of the body is read but dropped.
            refusal.append(piece.substr(0, refusal_body_limit - std::min(refusal.size(), refusal_body_limit)));
            return true;
        }
        // Pieces may be of any size. With 200 KiB pending, a piece of 100 KiB gives 56 KiB to fill
        // the buffer, which is flushed, and the other 44 KiB start the next one.
        while (!piece.empty()) {
            const std::size_t take = std::min(piece.size(), write_buffer_size - pending.size());
            pending.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (pending.size() == write_buffer_size && !flush()) return false;
        }
        return true;
    };

    http::Session session(std::move(client).value());
    auto head = session.perform(request, handlers);
    // Looked at before the outcome of perform, so that the page sees why the save stopped and not
    // merely that the transfer did.
    if (save_error) return std::move(*save_error);
    if (!head) {
        if (head.error().is<http::BodyTooLarge>()) return Error(too_large_text).mark<ExportTooLarge>();
        return std::move(head).error().context("export ophalen");
    }
    if (kind != ExportAnswer::file) {
        // The cut at refusal_body_limit can split a character; decoding and encoding again
        // replaces the broken bytes, which the JSON library would otherwise refuse to serialize.
        nlohmann::ordered_json answer = {{"status", head->status}, {"soort", content_type},
                                         {"inhoud", text::encode_utf8(text::decode_utf8(refusal))}};
        if (kind == ExportAnswer::outdated) answer["verouderd"] = true;
        return answer;
    }
    if (!flush()) return std::move(*save_error);
    auto saved = file->finish();
    if (!saved) return std::move(saved).error();
    // A path that is not UTF-8 still reaches the page, with its bad bytes replaced.
    return nlohmann::ordered_json(text::encode_utf8(text::decode_utf8(saved->string())));
}

Result<nlohmann::ordered_json> bewaar_export_van_zolk(App& app, const ExportSource& source) {
    AppState* state = app.state();
    if (!state) return Error("verbindingslaag nog niet actief");
    std::string base;
    {
        // Held only while the address is copied, not during the download, which can take minutes.
        std::lock_guard lock(state->proxy_mutex);
        if (!state->proxy) return Error("verbindingslaag nog niet actief");
        base = state->proxy->base_address();
    }
    auto dir = export_dir();
    if (!dir) return std::move(dir).error();
    return fetch_export_into(base, *dir, source);
}

}  // namespace tolmare::lib

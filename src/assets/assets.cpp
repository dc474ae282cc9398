/*
 * Turns a request path into a complete answer from a table of Brotli-compressed entries. serve
 * decodes the path, tries a few candidate keys through find, unpacks the first hit and picks its
 * content type from the key's extension. HTML entries also get the given policy, extended with
 * script hashes from the same table. Nothing is cached, so each request that finds an entry
 * decompresses it again, and failures come back as a 404 or 500 answer.
 */
#include "assets/assets.h"

#include "common/text.h"

#include <algorithm>
#include <brotli/decode.h>
#include <string>

namespace tolmare::assets {

namespace {

// An invalid escape stays as it is; it then names no file and the entry page answers.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = text::hex_digit_value(s[i + 1]);
            const int lo = text::hex_digit_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits; the loop's own step passes the '%'. Output is never
                // decoded again, so "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

const Entry* find(const Table& table, std::string_view key) {
    // The binary search relies on entries being sorted by key in ascending byte order; otherwise
    // present keys can be missed.
    const auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                                     [](const Entry& e, std::string_view k) { return e.key < k; });
    if (it == table.entries.end() || it->key != key) return nullptr;
    return &*it;
}

Result<std::string> unpack(const Entry& entry) {
    std::string out(entry.raw_size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written, so a result shorter
    // than raw_size is refused too.
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(entry.size, reinterpret_cast<const std::uint8_t*>(entry.data),
                                                &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.raw_size)
        return Error("ingebed bestand beschadigd").context(std::string(entry.key));
    return out;
}

std::string_view content_type_for(std::string_view key) {
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},          {".svg", "image/svg+xml"},
        {".png", "image/png"},                  {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},               {".txt", "text/plain; charset=utf-8"},
    };
    // The match is case-sensitive: ".JS" falls through to the binary type.
    for (const auto& t : types)
        if (key.ends_with(t.ext)) return t.type;
    return "application/octet-stream";
}

std::string page_policy(std::string_view policy, const Table& table, std::string_view page_key) {
    std::string extra;
    for (const auto h : table.script_hashes) (extra += ' ') += h;
    for (const auto& page : table.page_hashes)
        if (page.page == page_key)
            for (const auto h : page.hashes) (extra += ' ') += h;

    std::string out;
    std::size_t start = 0;
    // With "a;b" the passes start at 0 and 2, then start becomes 4 and ends the loop.
    while (start <= policy.size()) {
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        const std::string_view directive = trim_spaces(policy.substr(start, end - start));
        if (!directive.empty()) {
            if (!out.empty()) out += "; ";
            out += directive;
            // The space in the prefix keeps script-src-elem from matching. A policy without
            // script-src gains no hashes.
            if (directive == "script-src" || directive.starts_with("script-src ")) out += extra;
        }
        start = end + 1;
    }
    return out;
}

Served serve(const Table& table, std::string_view policy, std::string_view request_path) {
    std::string path = percent_decode(request_path);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    const Entry* entry = nullptr;
    // For "/docs" this tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html", so
    // a 404 needs a table without the entry page.
    for (const std::string& key :
         {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
        entry = find(table, key);
        if (entry) break;
    }
    Served served;
    if (!entry) {
        served.status = 404;
        served.content_type = "text/plain; charset=utf-8";
        served.body = "niet gevonden";
        return served;
    }
    auto body = unpack(*entry);
    if (!body) {
        served.status = 500;
        served.content_type = "text/plain; charset=utf-8";
        served.body = body.error().full();
        return served;
    }
    served.key = std::string(entry->key);
    served.content_type = std::string(content_type_for(entry->key));
    served.body = std::move(*body);
    // Uses the found key, not the requested path, so a fallback carries the entry page's hashes.
    if (entry->key.ends_with(".html")) served.policy = page_policy(policy, table, entry->key);
    return served;
}

}  // namespace tolmare::assets

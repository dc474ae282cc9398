#pragma once
// The embedded asset table: every file of the web interface, Brotli-compressed at build time
// and keyed by its path with a leading "/", with the policy hash of every script file and the
// hashes of each page's inline scripts. Read-only; nothing of it is unpacked to disk.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tolmare::assets {

struct Entry {
    std::string_view key;
    const char* data;  // one Brotli stream
    std::size_t size;
    std::size_t raw_size;
};

struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct Table {
    std::span<const Entry> entries;  // sorted by key
    std::span<const std::string_view> script_hashes;
    std::span<const PageHashes> page_hashes;
};

// The interface's files, generated from ui/.
extern const Table embedded_assets;

// The entry with exactly this key, or null.
const Entry* find(const Table& table, std::string_view key);
Result<std::string> unpack(const Entry& entry);
// By the key's extension; unknown extensions are served as plain bytes.
std::string_view content_type_for(std::string_view key);

// `policy` with the script sources extended by every script hash and the page's own hashes.
std::string page_policy(std::string_view policy, const Table& table, std::string_view page_key);

struct Served {
    int status = 200;
    std::string key;  // the entry that answered
    std::string content_type;
    std::string body;
    std::optional<std::string> policy;  // only for an HTML page
};

// One request of the page: its path (percent-encoded as it came) answered by the serving rule
// (the path, then path + ".html", then path + "/index.html", then the entry page).
Served serve(const Table& table, std::string_view policy, std::string_view request_path);

}  // namespace tolmare::assets

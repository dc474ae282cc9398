// Build-time generator of the embedded asset table. Every file under the interface folder
// becomes one entry keyed by its path with a leading "/", stored as one Brotli stream (quality
// 11, 22-bit window); every script file also gets its policy hash, "'sha256-" + Base64 of the
// SHA-256 of its bytes + "'". Keys are sorted bytewise, so the table is looked up by binary
// search and the output is the same on every build.
//
//   tolmare-embed-assets <interface folder> <output .cpp> [table name]
//
// The table is `tolmare::assets::embedded_assets` unless another name is given (the tests pack
// their own pages beside the client's).

#include <algorithm>
#include <cctype>
#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string key;
    std::string raw;
    std::string packed;
};

bool is_script(const std::string& key) {
    return key.ends_with(".js") || key.ends_with(".mjs");
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& raw) {
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0) size = raw.size() + 64;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string policy_hash(const std::string& raw) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(raw.data(), raw.size(), digest, &len, EVP_sha256(), nullptr))
        throw std::runtime_error("sha256 failed");
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string literal(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
        if (i % 32 == 31 && i + 1 < bytes.size()) out += "\"\n    \"";
    }
    return out + "\"";
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The local files the page links through href and src attributes, as table keys ("/app.css").
// Addresses with a scheme ("https:", "data:"), of another host ("//…") and fragments are left
// out; a query or fragment after a path is cut off.
std::vector<std::string> linked_keys(const std::string& html) {
    std::vector<std::string> keys;
    for (const std::string attribute : {"href=", "src="}) {
        for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
            // Only a whole attribute name: "data-src=" is not "src=".
            if (at > 0 && !std::isspace(static_cast<unsigned char>(html[at - 1]))) continue;
            std::size_t from = at + attribute.size();
            if (from >= html.size()) break;
            const char quote = html[from] == '"' || html[from] == '\'' ? html[from] : '\0';
            if (quote) ++from;
            std::size_t to = from;
            while (to < html.size() && (quote ? html[to] != quote : !std::isspace(static_cast<unsigned char>(html[to])) &&
                                                                         html[to] != '>'))
                ++to;
            std::string value = html.substr(from, to - from);
            value = value.substr(0, value.find_first_of("?#"));
            const bool has_scheme = value.find(':') < value.find('/');
            if (value.empty() || has_scheme || value.starts_with("//")) continue;
            while (value.starts_with("./")) value.erase(0, 2);
            keys.push_back(value.starts_with("/") ? value : "/" + value);
        }
    }
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <interface folder> <output .cpp> [table name]\n", argv[0]);
        return 2;
    }
    const std::string table_name = argc == 4 ? argv[3] : "embedded_assets";
    const fs::path root = argv[1];
    std::vector<File> files;
    try {
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            // Hidden files and folders (editor and tool state) are no part of the interface.
            if (name.starts_with(".")) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file()) continue;
            File f;
            f.key = "/" + it->path().lexically_relative(root).generic_string();
            f.raw = read_all(it->path());
            f.packed = brotli(f.raw);
            files.push_back(std::move(f));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "embed_assets: %s\n", e.what());
        return 1;
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    const auto entry_page =
        std::find_if(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; });
    if (entry_page == files.end()) {
        std::fprintf(stderr, "embed_assets: %s has no index.html\n", root.c_str());
        return 1;
    }
    // The serving rule answers a missing file with the entry page: a linked file that is not
    // packed would come back as HTML with status 200, unnoticed. The test pages' own table is
    // served beside the client's and links the client's style sheets, so only the client's
    // table is checked.
    const bool own_links_only = table_name == "embedded_assets";
    for (const auto& key : own_links_only ? linked_keys(entry_page->raw) : std::vector<std::string>{}) {
        if (std::none_of(files.begin(), files.end(), [&](const File& f) { return f.key == key; })) {
            std::fprintf(stderr, "embed_assets: index.html links %s, which is not in %s\n", key.substr(1).c_str(),
                         root.c_str());
            return 1;
        }
    }

    std::ostringstream out;
    out << "// Generated from the interface folder by tolmare-embed-assets; do not edit.\n"
        << "#include \"assets/assets.h\"\n\nnamespace tolmare::assets {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << "// " << files[i].key << "\nconstexpr char data_" << i << "[] =\n    " << literal(files[i].packed)
            << ";\n";
    out << "\nconstexpr Entry entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << "    {" << quoted(files[i].key) << ", data_" << i << ", sizeof data_" << i << " - 1, "
            << files[i].raw.size() << "},\n";
    out << "};\n\nconstexpr std::string_view script_hashes[] = {\n";
    std::size_t scripts = 0;
    for (const auto& f : files)
        if (is_script(f.key)) {
            out << "    " << quoted(policy_hash(f.raw)) << ",  // " << f.key << "\n";
            ++scripts;
        }
    if (scripts == 0) out << "    \"\",\n";
    out << "};\n\n"
        << "// The entry page has no inline script.\n"
        << "constexpr PageHashes page_hashes[] = {{\"/index.html\", {}}};\n\n"
        << "}  // namespace\n\n"
        << "extern const Table " << table_name << ";\n"
        << "const Table " << table_name << "{entries, std::span(script_hashes, " << scripts << "), page_hashes};\n\n"
        << "}  // namespace tolmare::assets\n";

    const fs::path target = argv[2];
    const fs::path tmp = target.string() + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o << out.str();
        if (!o) {
            std::fprintf(stderr, "embed_assets: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    fs::rename(tmp, target);
    return 0;
}

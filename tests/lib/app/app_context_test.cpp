// The application context and the page's serving rule over the embedded asset table built
// from ui/: which entry answers a path, with which type, and the policy of an HTML page.

#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "lib/app/app_context.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;

// The folder on disk, handed in by the build as a macro; the tests hold the embedded table against
// these files.
const fs::path ui_dir = TOLMARE_UI_DIR;

// Builds a script source in the form that a content security policy expects. SHA-256 gives 32
// bytes, which become 44 base64 characters; EVP_EncodeBlock also writes a closing NUL that its
// return value leaves out, so the 64-byte buffer has room to spare.
std::string policy_hash(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

class Serving : public ::testing::Test {
protected:
    AppContext context = build_app_context(assets::embedded_assets);
};

// Works in both directions: each file must be found with its own bytes, and the equal counts at
// the end rule out an entry without a file.
TEST_F(Serving, EveryFileOfTheInterfaceIsOneEntryWithItsExactBytes) {
    std::size_t files = 0;
    for (const auto& f : fs::recursive_directory_iterator(ui_dir)) {
        // The iterator also yields the folders themselves, which have no entry.
        if (!f.is_regular_file()) continue;
        ++files;
        // A file screens/x.js under the folder gets the key "/screens/x.js"; generic_string()
        // keeps forward slashes on every platform.
        const std::string key = "/" + f.path().lexically_relative(ui_dir).generic_string();
        SCOPED_TRACE(key);
        const assets::Entry* entry = assets::find(*context.assets, key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(assets::unpack(*entry).value(), test::read_file(f.path()));
        // Compression can make a very small or already compressed file slightly larger, hence the
        // allowance of 16 bytes.
        EXPECT_LE(entry->size, entry->raw_size + 16) << "stored as one Brotli stream";
    }
    EXPECT_EQ(context.assets->entries.size(), files);
    EXPECT_EQ(assets::find(*context.assets, "index.html"), nullptr) << "keys carry the leading slash";
}

// A path that matches no entry gets the entry page with status 200 and not a 404; this holds for
// API paths and for paths with "..". "/index" finds its page without the extension, "/%61pp.js" is
// decoded to "/app.js" first, and "/%zz", which is no valid escape, falls back to the page.
TEST_F(Serving, PathsAnswerByTheServingRule) {
    struct Case {
        std::string path;
        std::string key;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"", "/index.html", "text/html; charset=utf-8"},
        {"/index.html", "/index.html", "text/html; charset=utf-8"},
        {"/index", "/index.html", "text/html; charset=utf-8"},
        {"/app.js", "/app.js", "text/javascript; charset=utf-8"},
        {"/%61pp.js", "/app.js", "text/javascript; charset=utf-8"},
        {"/screens/bestaat-niet.js", "/index.html", "text/html; charset=utf-8"},
        {"/api/v1/me", "/index.html", "text/html; charset=utf-8"},
        {"/../../etc/passwd", "/index.html", "text/html; charset=utf-8"},
        {"/%zz", "/index.html", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto served = serve_page_request(context, c.path, "http://127.0.0.1:4711");
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.key, c.key);
        EXPECT_EQ(served.content_type, c.type);
        // The leading slash has to go: joining a path with "/index.html" would drop ui_dir and
        // point at the root of the file system.
        EXPECT_EQ(served.body, test::read_file(ui_dir / c.key.substr(1)));
        EXPECT_EQ(served.policy.has_value(), c.key.ends_with(".html"));
    }
}

// The type follows from the key's text alone, so these keys need not be in the table. An unknown
// extension and a missing one both give application/octet-stream.
TEST_F(Serving, ContentTypesFollowTheExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a.html", "text/html; charset=utf-8"},   {"/a.js", "text/javascript; charset=utf-8"},
        {"/a.css", "text/css; charset=utf-8"},     {"/logo.svg", "image/svg+xml"},
        {"/fonts/x.woff2", "font/woff2"},          {"/a.json", "application/json"},
        {"/a.bin", "application/octet-stream"},    {"/zonder", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(assets::content_type_for(key), type) << key;
}

TEST_F(Serving, EntryPagePolicyIsTheFixedTextWithOneHashPerScriptFile) {
    std::string hashes;
    std::size_t scripts = 0;
    // Counted from the disk, while the hashes below are computed from the table, so a script
    // missing from the table shows up as a difference.
    for (const auto& f : fs::recursive_directory_iterator(ui_dir))
        if (f.is_regular_file() && f.path().extension() == ".js") ++scripts;
    // The table's hash list is in key order, as the policy lists it.
    for (const auto& entry : context.assets->entries)
        if (entry.key.ends_with(".js")) hashes += " " + policy_hash(assets::unpack(entry).value());
    ASSERT_EQ(context.assets->script_hashes.size(), scripts);
    // 8 characters for the opening quote and "sha256-", 44 for the base64 text and 1 for the
    // closing quote make 53.
    for (const auto h : context.assets->script_hashes) EXPECT_EQ(h.size(), 53u);

    // The page may connect to its own origin and its own gateway, and to nothing else.
    const auto served = serve_page_request(context, "/", "http://127.0.0.1:4711");
    ASSERT_TRUE(served.policy.has_value());
    EXPECT_EQ(*served.policy,
              "default-src 'self'; connect-src 'self' http://127.0.0.1:4711; img-src 'self' data: blob:; "
              "media-src 'self' blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'" +
                  hashes +
                  "; object-src 'none'; base-uri 'self'; frame-ancestors 'none'; frame-src 'none'; child-src 'none'; "
                  "form-action 'none'");
    // Without a gateway address the directive must close right after 'self', with no stray space
    // before the semicolon.
    const auto without = serve_page_request(context, "/", "");
    ASSERT_TRUE(without.policy.has_value());
    EXPECT_NE(without.policy->find("connect-src 'self'; "), std::string::npos) << *without.policy;
}

TEST(AppContext, DescribesTheClientAndItsMainWindow) {
    const AppContext c = build_app_context(assets::embedded_assets);
    EXPECT_EQ(c.product_name, "Tolmare");
    EXPECT_EQ(c.version, "1.2.4");
    EXPECT_EQ(c.identifier, "nl.dravoli.tolmare");
    EXPECT_EQ(c.package_name, "tolmare-client");
    EXPECT_EQ(c.main_window.label, "main");
    EXPECT_EQ(c.main_window.title, "Tolmare");
    EXPECT_EQ(std::make_pair(c.main_window.width, c.main_window.height), std::make_pair(1180, 800));
    EXPECT_EQ(std::make_pair(c.main_window.min_width, c.main_window.min_height), std::make_pair(900, 560));
    // 32 by 32 pixels of 4 bytes each. An ASSERT, because pixel() indexes the bytes without a
    // check of its own.
    ASSERT_EQ(c.default_icon.size(), 4096u);
    // Corners transparent, the square's edge dark green, the middle of a leg of the "m" white.
    auto pixel = [&](int x, int y) {
        // Rows follow one another from the top, with red, green, blue and alpha for each pixel:
        // (16, 2) starts at byte (2 * 32 + 16) * 4 = 320.
        const auto* p = &c.default_icon[static_cast<std::size_t>((y * 32 + x) * 4)];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Only alpha is compared, since the colour of a fully transparent pixel does not show.
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(16, 2), (std::vector<int>{0x17, 0x3F, 0x35, 255}));
    EXPECT_EQ(pixel(16, 20), (std::vector<int>{255, 255, 255, 255}));
}

}  // namespace
}  // namespace tolmare::lib

// An export fetched by the core through a real gateway from zolk-dev and streamed into a
// folder: the Zolk's bytes and name, its refusals handed back to the page, a cut transfer and
// the size limit that leave nothing behind; and the decisions on the path, the answer and the
// name, as tables.

#include "lib/commands/export_fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "lib/commands/export_name.h"
#include "lib/commands/export_save.h"
#include "proxy/gateway.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The route as the server's faults name it, with {id} left open. The fetches below ask for
// conversation 7, which this pattern covers.
constexpr const char* export_route = "/api/v1/conversations/{id}/export";

// Sorted because directory_iterator promises no order. Hidden files are listed too, so a leftover
// under whatever name keeps the folder from counting as empty.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The server and the gateway are shared by the suite, while home and dir are new for each test.
// Faults and the request log therefore outlive a test, and the tests that depend on a clean slate
// clear them first.
class ExportFetch : public test::ZolkDevSuite<ExportFetch> {
protected:
    // This hides the base's static method of the same name, so that has to be called explicitly,
    // and first: the gateway is launched with the server's address, its CA and a device paired
    // with it.
    static void SetUpTestSuite() {
        test::ZolkDevSuite<ExportFetch>::SetUpTestSuite();
        auto handle = proxy::launch_gateway({{server().base_url(), "LAN"}}, server().ca_pem(), server().pair_device());
        if (!handle) throw std::runtime_error(handle.error().full());
        gateway_ = new proxy::ProxyHandle(std::move(*handle));
    }
    // The reverse order of the setup: the gateway goes while the server it forwards to is still
    // there. After a failed launch the pointer is still null, which delete accepts.
    static void TearDownTestSuite() {
        delete gateway_;
        gateway_ = nullptr;
        test::ZolkDevSuite<ExportFetch>::TearDownTestSuite();
    }
    void SetUp() override {
        dir = home.home() / "Downloads";
        fs::create_directories(dir);
    }

    // Makes the server answer the export route with a PDF whose name is in the header, already
    // percent-encoded by the caller. With size, the body is that many bytes long and starts with
    // the given text; with cut, the connection closes after that many bytes.
    static void file_answer(std::string body, std::string name, std::optional<std::size_t> size = std::nullopt,
                            std::optional<std::size_t> cut = std::nullopt) {
        // The explicit json::array calls keep the header a list of [name, value] pairs. With plain
        // braces nlohmann::json would read a list holding one pair of strings as an object.
        json fault = {{"route", export_route},
                      {"text", std::move(body)},
                      {"content_type", "application/pdf"},
                      {"headers", json::array({json::array({"X-Tolmare-Bestandsnaam", std::move(name)})})}};
        if (size) fault["body_bytes"] = *size;
        // Tests whether a cut was given, not its value: a cut of 0 is a real case, the connection
        // that closes before the first byte.
        if (cut) fault["close_after_bytes"] = *cut;
        server().add_fault(fault);
    }
    // A saved file comes back as a JSON string with its path, an answer that is no file as an
    // object describing it. The limit is a parameter so that a test can pass it with a small body;
    // "verslag.pdf" is the fallback name and carries the asked extension.
    Result<nlohmann::ordered_json> fetch(std::uint64_t limit = max_export_bytes) {
        return fetch_export_into(gateway_->base_address(), dir,
                                 {"/api/v1/conversations/7/export", json{{"format", "pdf"}}, "verslag.pdf"}, limit);
    }

    test::TempHome home;
    fs::path dir;
    static inline proxy::ProxyHandle* gateway_ = nullptr;
};

TEST_F(ExportFetch, SavesTheZolksBytesUnderItsNameForItsOwnerOnly) {
    // The fault's text travels as JSON, so its bytes are UTF-8; a NUL and CR LF among them.
    const std::string pdf = std::string("%PDF-1.4\n") + std::string(1, '\0') + "\xc3\xa9\r\n%%EOF";
    // %20 is a blank and %C3%A9 the two UTF-8 bytes of é, so the name on disk becomes "Verslag
    // gesprek één.pdf".
    file_answer(pdf, "Verslag%20gesprek%20%C3%A9%C3%A9n.pdf");
    auto saved = fetch();
    // The text after << is evaluated only when the assertion fails, so error() is not asked of a
    // result that succeeded.
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(*saved, (dir / "Verslag gesprek één.pdf").string());
    EXPECT_EQ(test::read_file(dir / "Verslag gesprek één.pdf"), pdf);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "Verslag gesprek één.pdf").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the nine permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // What went to the Zolk: the page's POST with its body, and the device token from the gateway.
    const auto sent = server().requests().back();
    // The log may hold requests of earlier tests in the suite; the last one is the fetch above.
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/api/v1/conversations/7/export");
    // The test gives fetch no token, so an Authorization header has to come from the gateway. Only
    // its length is checked: more than 20 characters, so a bare scheme word does not pass.
    bool bearer = false;
    for (const auto& h : sent["headers"])
        if (h[0].get<std::string>() == "Authorization") bearer = h[1].get<std::string>().size() > 20;
    EXPECT_TRUE(bearer) << sent.dump();
}

// A large file goes through in pieces: its size on disk, its first bytes the Zolk's own.
TEST_F(ExportFetch, StreamsALargeFileIntoTheFolder) {
    // 41,943,040 bytes, which the default limit has to let through.
    constexpr std::size_t size = 40u * 1024 * 1024;
    file_answer("%PDF-1.4 groot", "groot.pdf", size);
    auto saved = fetch();
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(fs::file_size(dir / "groot.pdf"), size);
    // The given text is 14 bytes long; only that start is compared, as the rest of the body is the
    // server's filling.
    EXPECT_EQ(test::read_file(dir / "groot.pdf").substr(0, 14), "%PDF-1.4 groot");
}

// Each case fixes which error wins. 900 KiB cut after 307,217 bytes never reaches the limit of
// 1,048,576, so the broken transfer is reported. 4 MiB cut after 2 MiB has passed the limit before
// the cut, so it is reported as too large.
TEST_F(ExportFetch, LeavesNothingBehindWhenTheTransferBreaksOrPassesTheLimit) {
    constexpr std::uint64_t limit = 1024 * 1024;
    struct Case {
        std::string name;
        std::size_t size;
        std::optional<std::size_t> cut;
        bool too_large;
    };
    const std::vector<Case> cases = {
        {"cut midway", 900u * 1024, 300u * 1024 + 17, false},
        {"cut before the first byte", 1000, 0, false},
        {"one byte over the limit", limit + 1, std::nullopt, true},
        {"far over the limit, cut after it", 4 * limit, 2 * limit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the answer of an earlier case could still be in place and serve this one.
        server().clear_faults();
        file_answer("%PDF", "verslag.pdf", c.size, c.cut);
        auto saved = fetch(limit);
        ASSERT_FALSE(saved.ok()) << saved->dump();
        if (c.too_large) {
            // The type lets a caller tell this error from the others without comparing texts.
            EXPECT_TRUE(saved.error().is<ExportTooLarge>());
            EXPECT_EQ(saved.error().full(), too_large_text);
        } else {
            // Only the step in front is pinned; the cause that follows is left open.
            EXPECT_TRUE(saved.error().full().starts_with("export ophalen: ")) << saved.error().full();
        }
        // The cases share one folder, so a leftover of one would fail the later ones as well.
        EXPECT_TRUE(entries(dir).empty());
    }
    // Exactly the limit is still saved.
    server().clear_faults();
    // The limit is inclusive: 1,048,576 bytes are saved, while one byte more was refused above.
    file_answer("%PDF", "precies.pdf", limit);
    auto saved = fetch(limit);
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(fs::file_size(dir / "precies.pdf"), limit);
}

// The answers that are no file come back to the page as they came, and no file is made.
TEST_F(ExportFetch, HandsTheZolksRefusalsBackToThePage) {
    struct Case {
        json fault;
        json expected;
    };
    // A fault without a status answers 200. The body comes back as text, exactly as the server
    // wrote it, and "verouderd" is added only where a success status comes with JSON or HTML
    // instead of a file.
    const std::vector<Case> cases = {
        {{{"status", 409}, {"json", {{"detail", "Er is intussen een andere versie goedgekeurd."}}}},
         {{"status", 409},
          {"soort", "application/json"},
          {"inhoud", R"({"detail": "Er is intussen een andere versie goedgekeurd."})"}}},
        {{{"status", 401}, {"json", {{"detail", "onbekend apparaat"}}}},
         {{"status", 401}, {"soort", "application/json"}, {"inhoud", R"({"detail": "onbekend apparaat"})"}}},
        {{{"json", {{"ok", true}}}},
         {{"status", 200}, {"soort", "application/json"}, {"inhoud", R"({"ok": true})"}, {"verouderd", true}}},
        {{{"text", "<html></html>"}, {"content_type", "text/html"}},
         {{"status", 200}, {"soort", "text/html"}, {"inhoud", "<html></html>"}, {"verouderd", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        server().clear_faults();
        // A copy, since the cases are const and the route is the same for each.
        json fault = c.fault;
        fault["route"] = export_route;
        server().add_fault(fault);
        auto answer = fetch();
        ASSERT_TRUE(answer.ok()) << answer.error().full();
        // fetch gives an ordered_json; converting it to json sorts the keys, so their order does
        // not count in the comparison.
        EXPECT_EQ(json(*answer), c.expected);
        EXPECT_TRUE(entries(dir).empty());
    }
}

TEST_F(ExportFetch, RefusesAPathTheGatewayDoesNotServeBeforeAsking) {
    // The log is shared by the suite and has to be empty here, or the last check would see the
    // requests of earlier tests.
    server().clear_requests();
    for (const std::string path : {"https://elders.example/x", "/p/abc/api/v1/x", "/api/v1/../../x", "/api/v1/x#y"}) {
        SCOPED_TRACE(path);
        // Without a body and with the default limit, so the path is the only thing that can be
        // refused.
        auto answer = fetch_export_into(gateway_->base_address(), dir, {path, std::nullopt, "verslag.pdf"});
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().full(), export_path_text);
    }
    // The error alone would not show that the check comes before the request; the empty log does.
    EXPECT_TRUE(server().requests().empty());
}

TEST(ExportPath, IsAServerPathWithoutDotSegments) {
    // Accepted paths begin with /api/v1/ and may have a query or a slash at the end. Refused are
    // an empty or dot segment, a fragment, a blank, a backslash and a line break, which could
    // start a new header. "//elders.example/api/v1" fails because a URL starting with two slashes
    // names a host.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/api/v1/conversations/7/export", true},
        {"/api/v1/admin/audit/export", true},
        {"/api/v1/x?format=pdf&n=%20", true},
        {"/api/v1/x/", true},
        {"/api/v1/./x", false},
        {"/api/v1/../x", false},
        {"/api/v1/x/..", false},
        {"/api//v1/x", false},
        {"/api/v1/x#frag", false},
        {"/api/v1/x y", false},
        {"/api/v1/x\r\nHost: elders", false},
        {"/api/v1/\\x", false},
        {"api/v1/x", false},
        {"/health", false},
        {"//elders.example/api/v1", false},
        {"", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(is_export_path(path), ok) << path;
}

TEST(ExportAnswerKind, FileRefusalOrOutdatedByStatusAndType) {
    struct Case {
        int status;
        std::string type;
        ExportAnswer kind;
    };
    // The status decides first: outside 200 to 299 it is a refusal, even with a PDF type (199,
    // 304). Within that range JSON and HTML mean outdated, whatever the case or parameters of the
    // type, and the rest is a file, also when no type is given.
    const std::vector<Case> cases = {
        {200, "application/pdf", ExportAnswer::file},
        {200, "", ExportAnswer::file},
        {206, "text/csv; charset=utf-8", ExportAnswer::file},
        {200, "application/json", ExportAnswer::outdated},
        {200, "Application/JSON; charset=utf-8", ExportAnswer::outdated},
        {200, "text/html", ExportAnswer::outdated},
        {199, "application/pdf", ExportAnswer::refusal},
        {304, "application/pdf", ExportAnswer::refusal},
        {404, "application/json", ExportAnswer::refusal},
        {502, "text/plain", ExportAnswer::refusal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_export_answer(c.status, c.type), c.kind) << c.status << " " << c.type;
}

// The name the page would have made: the Zolk's, with the asked extension; the page's default
// wherever the Zolk's has no stem to save.
TEST(ExportName, TheZolksNameWithTheAskedExtensionOrTheDefault) {
    // In the order given, fallback, expected. The extension comes from the fallback and matches in
    // either case, so "intake.PDF" becomes "intake.pdf". Another extension stays as part of the
    // stem: "notulen.txt" gives "notulen.txt.pdf", and so does " pdf" with its blank.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Verslag intake.pdf", "verslag.pdf", "Verslag intake.pdf"},
        {"Verslag intake.PDF", "verslag.pdf", "Verslag intake.pdf"},
        {"Verslag intake", "verslag.pdf", "Verslag intake.pdf"},
        {"notulen.txt", "verslag.pdf", "notulen.txt.pdf"},
        {"  a/b:c*d?.docx  ", "verslag.docx", "abcd.docx"},
        {"rapport.", "verslag.pdf", "rapport.pdf"},
        {"rapport . pdf", "verslag.pdf", "rapport . pdf.pdf"},
        {"log\x01\x1f.csv", "verslag.csv", "log.csv"},
        // Nothing but dots and blanks before the extension: the default, as for no name.
        {"", "verslag.pdf", "verslag.pdf"},
        {"   ", "verslag.pdf", "verslag.pdf"},
        {".pdf", "verslag.pdf", "verslag.pdf"},
        {"..pdf", "verslag.pdf", "verslag.pdf"},
        {"...", "verslag.pdf", "verslag.pdf"},
        {". .PDF", "verslag.pdf", "verslag.pdf"},
        {"<>|.docx", "verslag.docx", "verslag.docx"},
        {"...", "verslag.csv", "verslag.csv"},
        // A stem that only starts with dots is a stem; the save drops those dots.
        {"..verslag.pdf", "verslag.pdf", "..verslag.pdf"},
    };
    for (const auto& [given, fallback, expected] : cases)
        EXPECT_EQ(export_name(given, fallback), expected) << "'" << given << "' / " << fallback;
}

// Each name of the table saves: the default is what a name without a stem becomes.
TEST(ExportName, NamesWithoutAStemSaveUnderTheDefault) {
    test::TempHome home;
    for (const std::string given : {".pdf", "..pdf", "...", ""}) {
        SCOPED_TRACE(given);
        // One folder per name, told apart by length: map4, map5, map3 and map0. A name of a length
        // already used would share a folder and be saved as "verslag (2).pdf".
        const fs::path dir = home.home() / ("map" + std::to_string(given.size()));
        fs::create_directories(dir);
        auto saved = save_export_in(dir, export_name(given, "verslag.pdf"), {});
        ASSERT_TRUE(saved.ok()) << saved.error().full();
        EXPECT_EQ(saved->filename(), "verslag.pdf");
    }
}

TEST(ExportNameHeader, PercentDecodedUtf8OrTheValueAsItCame) {
    // No header gives an empty name, for which export_name takes the default. A value that does
    // not decode stays as it is: "a%2" is cut short, "%zz" is not hexadecimal and "%FF" is not
    // UTF-8. Decoded slashes stay in, so the result is not yet a file name; export_name takes them
    // out.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, ""},
        {"verslag.pdf", "verslag.pdf"},
        {"Verslag%20%C3%A9%C3%A9n.pdf", "Verslag één.pdf"},
        {"100%25.pdf", "100%.pdf"},
        {"100%.pdf", "100%.pdf"},
        {"a%2", "a%2"},
        {"a%zz.pdf", "a%zz.pdf"},
        {"%FF.pdf", "%FF.pdf"},
        {"%2F..%2Fetc.pdf", "/../etc.pdf"},
    };
    for (const auto& [header, expected] : cases)
        EXPECT_EQ(name_from_header(header ? std::optional<std::string_view>(*header) : std::nullopt), expected)
            << header.value_or("(geen)");
}

}  // namespace
}  // namespace tolmare::lib

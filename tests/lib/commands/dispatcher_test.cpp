/*
 * Tests the commands at two levels: inside the process, through dispatch_command on an App, and
 * from outside, with JSON lines written to the tolmare-invoke program. Inside, the return value
 * only tells whether the name is known; the result comes later through a callback, so the tests
 * fill promises and wait on their futures. Outside, an answer carries the id of its request and
 * either "ok" or "err". The outside tests run in a temporary home and also cover lines that are
 * malformed, too long or nested too deep.
 */
#include <future>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "lib/app/app.h"
#include "lib/app/runtime.h"
#include "lib/commands/dispatcher.h"
#include "lib/exit/page_save.h"
#include "support/fake_notifier.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

using json = nlohmann::json;

TEST(Dispatcher, KnowsExactlyTheTwentyFiveNames) {
    const std::set<std::string_view> expected = {
        "start_recording", "stop_recording", "pause_recording", "resume_recording", "recording_status",
        "notitie_bewaren", "notitie_lezen",  "exporteer_opname", "verwijder_opname", "bewaar_export",
        "pair",            "sync_now",       "list_pending",    "opnieuw_versturen", "is_paired",
        "unpair",          "proxy_base",     "toggle_shortcut", "notify_native",    "update_installeren",
        "app_versie",      "review_bewaren", "review_lezen",    "pagina_bewaard",   "klembord_lezen"};
    const auto names = command_names();
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), expected);
    // The set comparison ignores order but would also hide a name listed twice; the count catches
    // that.
    EXPECT_EQ(names.size(), 25u);
}

TEST(Dispatcher, MatchesWholeNamesByteForByte) {
    Runtime runtime{2, 1};
    test::FakeNotifier notifier;
    App app(runtime, notifier, nullptr);
    // Near misses in case, surrounding white space and length. For an unknown name the call
    // returns false and must leave the callback alone, which is why the callback itself fails the
    // test.
    for (const char* name : {"App_versie", "app_versie ", " app_versie", "app", "app_versie\n", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(dispatch_command(app, name, json::object(), [](Result<nlohmann::ordered_json>) { FAIL() << "ran"; }));
    }
    std::promise<Result<nlohmann::ordered_json>> answer;
    EXPECT_TRUE(dispatch_command(app, "app_versie", json::object(),
                                 [&](Result<nlohmann::ordered_json> r) { answer.set_value(std::move(r)); }));
    // get() waits for the callback, which writes to a promise on this stack, so the test cannot
    // end before the command has answered.
    auto r = answer.get_future().get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "1.2.4");
}

// The dispatcher answers before the command has run, and calls run side by side.
TEST(Dispatcher, CallsRunConcurrently) {
    Runtime runtime{2, 2};
    test::FakeNotifier notifier;
    App app(runtime, notifier, nullptr);
    // All eight exist before the first call, because the callbacks keep references to the elements
    // and a growing vector would move them.
    std::vector<std::promise<Result<nlohmann::ordered_json>>> answers(8);
    for (auto& a : answers)
        ASSERT_TRUE(dispatch_command(app, "notify_native", json{{"tekst", "x"}},
                                     [&a](Result<nlohmann::ordered_json> r) { a.set_value(std::move(r)); }));
    // Each get() waits for its own answer, so the notifications are counted after all eight calls
    // are done.
    for (auto& a : answers) EXPECT_TRUE(a.get_future().get().ok());
    EXPECT_EQ(notifier.shown.size(), 8u);
}

// The exit waits for a save to the device from the moment it is taken: a save still queued behind
// a busy worker counts, and other commands do not.
TEST(Dispatcher, ASaveToTheDeviceIsUnderwayFromItsDispatchUntilItIsAnswered) {
    using namespace std::chrono_literals;
    Runtime runtime{1, 1};
    test::FakeNotifier notifier;
    App app(runtime, notifier, nullptr);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the runtime's worker until release is set, so that the commands below stay queued.
    // The future is shared because the job keeps its own copy of it.
    runtime.spawn([released] { released.wait(); });
    // The starting point has to be zero: saves_underway() does not belong to this App, and a save
    // left from elsewhere would make the checks below meaningless.
    ASSERT_TRUE(saves_underway().wait_none(0ms));

    std::vector<std::promise<Result<nlohmann::ordered_json>>> answers(3);
    ASSERT_TRUE(dispatch_command(app, "app_versie", json::object(),
                                 [&](Result<nlohmann::ordered_json> r) { answers[0].set_value(std::move(r)); }));
    EXPECT_TRUE(saves_underway().wait_none(0ms)) << "a command that saves nothing";
    ASSERT_TRUE(dispatch_command(app, "review_bewaren", json{{"conversationId", 20}, {"review", nullptr}},
                                 [&](Result<nlohmann::ordered_json> r) { answers[1].set_value(std::move(r)); }));
    ASSERT_TRUE(dispatch_command(app, "notitie_bewaren", json{{"localId", "x"}, {"text", "y"}},
                                 [&](Result<nlohmann::ordered_json> r) { answers[2].set_value(std::move(r)); }));
    // Neither save has started, as the worker is still held, so the wait has to run out after 50
    // ms and report false.
    EXPECT_FALSE(saves_underway().wait_none(50ms)) << "two saves wait for the worker";

    release.set_value();
    // The callbacks write into answers, so all three have to be done before the vector goes away.
    for (auto& a : answers) a.get_future().wait();
    // Allows time for the count to reach zero instead of expecting it at the very moment the last
    // answer arrives.
    EXPECT_TRUE(saves_underway().wait_none(60s));
}

struct InvokeTest : ::testing::Test {
    test::TempHome home;
};

// Requests 2, 3 and 5 leave "args" out, which is allowed; request 2 fails on its name alone.
// Answers are looked up by id and not by position, and the final count shows that each request got
// exactly one line.
TEST_F(InvokeTest, AnswersEachRequestByItsId) {
    const auto run = test::run_invoke({
        {{"id", 1}, {"cmd", "app_versie"}, {"args", json::object()}},
        {{"id", 2}, {"cmd", "App_versie"}},
        {{"id", 3}, {"cmd", "toggle_shortcut"}},
        {{"id", 4}, {"cmd", "app_versie"}, {"args", {{"onbekend", 1}, {"local_id", "x"}}}},
        {{"id", 5}, {"cmd", "list_pending"}},
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", "1.2.4"}}));
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"err", "onbekende opdracht: App_versie"}}));
    EXPECT_EQ(run.answer(3), (json{{"id", 3}, {"ok", nullptr}})) << "no shortcut without a display";
    EXPECT_EQ(run.answer(4), (json{{"id", 4}, {"ok", "1.2.4"}})) << "extra keys are ignored";
    EXPECT_EQ(run.answer(5), (json{{"id", 5}, {"ok", json::array()}})) << "an empty data folder has nothing waiting";
    EXPECT_EQ(run.lines.size(), 5u);
}

// The rows also show the order of the checks: `naam` is looked at before `pad` and `tekst`, so a
// request with only a text hears about the missing name. The row that reaches the connection layer
// has passed all argument checks.
TEST_F(InvokeTest, MalformedArgumentsGetTheShellsOwnWords) {
    struct Case {
        json args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {json::object(), "opdracht notify_native: argument `tekst` ontbreekt"},
        {{{"tekst", 5}}, "opdracht notify_native: argument `tekst` moet een tekst zijn"},
        {{{"Tekst", "x"}}, "opdracht notify_native: argument `tekst` ontbreekt"},
    };
    // A file never comes as a list of numbers: the core fetches it (`pad`) or takes a text.
    const std::vector<Case> export_cases = {
        {{{"tekst", ""}}, "opdracht bewaar_export: argument `naam` ontbreekt"},
        {{{"naam", "a.txt"}}, "opdracht bewaar_export: argument `pad` of `tekst` ontbreekt"},
        {{{"naam", "a.txt"}, {"data", {37, 80}}}, "opdracht bewaar_export: argument `pad` of `tekst` ontbreekt"},
        {{{"naam", "a.txt"}, {"tekst", {1, 2}}}, "opdracht bewaar_export: argument `tekst` moet een tekst of leeg zijn"},
        {{{"naam", "a.txt"}, {"pad", 7}}, "opdracht bewaar_export: argument `pad` moet een tekst of leeg zijn"},
        {{{"naam", "a.txt"}, {"pad", "/api/v1/x"}, {"lijf", "x"}},
         "opdracht bewaar_export: argument `lijf` moet een object zijn"},
        // tolmare-invoke runs no gateway.
        {{{"naam", "a.pdf"}, {"pad", "/api/v1/x"}}, "verbindingslaag nog niet actief"},
        {{{"naam", 7}, {"tekst", ""}}, "opdracht bewaar_export: argument `naam` moet een tekst zijn"},
    };
    std::vector<json> requests;
    for (std::size_t i = 0; i < cases.size(); ++i)
        requests.push_back({{"id", i}, {"cmd", "notify_native"}, {"args", cases[i].args}});
    // Both tables go through one run of the program; the offset of 100 keeps their ids apart.
    for (std::size_t i = 0; i < export_cases.size(); ++i)
        requests.push_back({{"id", 100 + i}, {"cmd", "bewaar_export"}, {"args", export_cases[i].args}});
    const auto run = test::run_invoke(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].args.dump());
        // An answer without "err" reads as an empty text here, so an unexpected success shows up
        // as a mismatch and not as an exception.
        EXPECT_EQ(run.answer(static_cast<int>(i)).value("err", ""), cases[i].err);
    }
    for (std::size_t i = 0; i < export_cases.size(); ++i) {
        SCOPED_TRACE(export_cases[i].args.dump());
        EXPECT_EQ(run.answer(static_cast<int>(100 + i)).value("err", ""), export_cases[i].err);
    }
    // Several refused exports named a.txt; none of them may have left a file behind.
    EXPECT_FALSE(std::filesystem::exists(home.home() / "Downloads" / "a.txt"));
}

TEST_F(InvokeTest, BewaarExportSavesIntoDownloadsAndNumbersCopies) {
    // Points the download folder elsewhere, which the program has to read from this file with
    // $HOME filled in; hence the "Binnen" folder in the expected paths.
    test::write_file(home.config_home() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Binnen\"\n");
    const json args = {{"naam", "Verslag.PDF"}, {"tekst", "%PDF"}};
    const auto run = test::run_invoke({
        {{"id", 1}, {"cmd", "bewaar_export"}, {"args", args}},
        {{"id", 2}, {"cmd", "bewaar_export"}, {"args", {{"naam", "data.exe"}, {"tekst", ""}}}},
    });
    const auto dir = home.home() / "Binnen";
    // The extension is stored in lower case, and the answer gives the path as written:
    // "Verslag.PDF" becomes "Verslag.pdf".
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", (dir / "Verslag.pdf").string()}}));
    EXPECT_EQ(test::read_file(dir / "Verslag.pdf"), "%PDF");
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"err", "bestandstype .exe wordt niet opgeslagen"}}));

    const auto again = test::run_invoke({
        {{"id", 1}, {"cmd", "bewaar_export"}, {"args", args}},
        {{"id", 2}, {"cmd", "bewaar_export"}, {"args", args}},
    });
    // Verslag.pdf exists from the first run, so the copies get the numbers 2 and 3. They are
    // compared as a set, because it is not fixed which of the two requests gets which number.
    std::set<std::string> paths = {again.answer(1).value("ok", ""), again.answer(2).value("ok", "")};
    EXPECT_EQ(paths, (std::set<std::string>{(dir / "Verslag (2).pdf").string(), (dir / "Verslag (3).pdf").string()}))
        << "two saves at once end in two files";
}

// Four lines go in and three answers come out: the blank line is passed over in silence. A line
// that is no JSON is answered with a null id, while one that only lacks its "cmd" gets its own id
// back.
TEST_F(InvokeTest, MalformedRequestLinesAreAnsweredAndSkipped) {
    test::Process p(TOLMARE_INVOKE_PATH, {});
    p.write("geen json\n");
    p.write("{\"id\": 7, \"args\": {}}\n");
    p.write("\n");
    p.write("{\"id\": 8, \"cmd\": \"app_versie\"}\n");
    // The end of the input is what makes the program finish, with exit code 0 in spite of the
    // refused lines.
    p.close_stdin();
    const auto lines = p.read_lines();
    EXPECT_EQ(p.wait(), 0);
    ASSERT_EQ(lines.size(), 3u);
    const std::string refusal = "ongeldige aanvraag: verwacht {\"id\", \"cmd\", \"args\"}";
    EXPECT_EQ(json::parse(lines[0]), (json{{"id", nullptr}, {"err", refusal}}));
    EXPECT_EQ(json::parse(lines[1]), (json{{"id", 7}, {"err", refusal}}));
    EXPECT_EQ(json::parse(lines[2]), (json{{"id", 8}, {"ok", "1.2.4"}}));
}

// VmHWM is the kernel's high-water mark of the resident memory and does not fall when memory is
// given back. A line "VmHWM:   5120 kB" yields 5120: substr(6) cuts the label, and stol skips the
// blanks and stops at the unit. The result is -1 when there is no such line.
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// A line is read whole before it is looked at; one over 16 MiB is dropped as it comes, and
// the process goes on without having held it.
TEST_F(InvokeTest, LinesOver16MiBAreRefusedAndTheNextLineWorks) {
    constexpr std::size_t limit = 16 * 1024 * 1024;
    // Makes a valid request of exactly size bytes, not counting the line end. The head takes 46
    // bytes and the closing quote and braces take 3, so a line of 16777216 bytes holds 16777167
    // times "x". A size below 49 would wrap around in the subtraction.
    const auto line_of = [](std::size_t size) {
        const std::string head = R"({"id": 1, "cmd": "app_versie", "args": {"x": ")";
        return head + std::string(size - head.size() - 3, 'x') + "\"}}";
    };
    test::Process p(TOLMARE_INVOKE_PATH, {});
    p.write(line_of(limit) + "\n");
    EXPECT_EQ(p.read_line(), R"({"id":1,"ok":"1.2.4"})") << "exactly 16 MiB";
    // Measured after the accepted line of 16 MiB, so the peak already includes one whole line at
    // the limit and the difference below shows only what the refused lines add.
    const long before = peak_kib(p.pid());
    // The id is null although the line has one: the line is dropped without being parsed.
    const std::string refused = R"({"id":null,"err":"ongeldige aanvraag: regel langer dan 16 MiB"})";
    for (const std::size_t size : {limit + 1, 2 * limit}) {
        SCOPED_TRACE(size);
        p.write(line_of(size) + "\n");
        EXPECT_EQ(p.read_line(), refused);
        p.write(R"({"id": 2, "cmd": "app_versie"})" "\n");
        EXPECT_EQ(p.read_line(), R"({"id":2,"ok":"1.2.4"})") << "the next line works";
    }
    // Holding the whole 32 MiB line would raise the peak by far more than the 8 MiB allowed here.
    EXPECT_LT(peak_kib(p.pid()) - before, 8 * 1024) << "KiB more at the peak after a 32 MiB line";
    p.close_stdin();
    EXPECT_EQ(p.wait(), 0);
}

// The parser would recurse once per level: a line nested deeper than 128 levels is refused
// before it is parsed, and the process goes on.
TEST_F(InvokeTest, LinesNestedTooDeepAreRefusedAndTheNextLineWorks) {
    // Gives that many opening brackets and as many closing ones. In a request, the outer object
    // and "args" add two levels: nested(126) reaches 128 and passes, nested(127) reaches 129 and
    // is refused.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The text itself contains a closing parenthesis followed by a quote, which would end a plain
    // raw string, hence the delimiter x.
    const std::string too_deep = R"x({"id":null,"err":"ongeldige aanvraag: te diep genest (meer dan 128 niveaus)"})x";
    struct Case {
        const char* name;
        std::string line;
        std::string answer;
    };
    // The unclosed line has an escaped quote as its "cmd". Were that quote taken for the end of
    // the text, the quotes after it would pair up wrongly, the 70000 braces would seem to stand
    // inside a text, and the depth would go unnoticed. The last row is the reverse: brackets in a
    // text, also after an escaped quote, add no level.
    const std::vector<Case> cases = {
        {"deep id", R"({"id": )" + nested(70000) + R"(, "cmd": "app_versie"})", too_deep},
        {"deep args", R"({"id": 1, "cmd": "app_versie", "args": {"x": )" + nested(70000) + "}}", too_deep},
        {"deep in an unclosed line", R"({"id": 2, "cmd": ")" + std::string("\\\"") + R"(", "args": )" +
                                         std::string(70000, '{'),
         too_deep},
        {"one level past the limit", R"({"id": 3, "cmd": "app_versie", "args": {"x": )" + nested(127) + "}}",
         too_deep},
        {"at the limit", R"({"id": 4, "cmd": "app_versie", "args": {"x": )" + nested(126) + "}}",
         R"({"id":4,"ok":"1.2.4"})"},
        {"brackets in texts do not count", R"({"id": 5, "cmd": "app_versie", "args": {"x": ")" +
                                               std::string(70000, '[') + R"(\"["}})",
         R"({"id":5,"ok":"1.2.4"})"},
    };
    // One program serves all the rows, so each refusal is also a test that it keeps running;
    // finish() then expects a normal exit.
    test::InvokeSession invoke;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invoke.send_line(c.line), c.answer);
        EXPECT_EQ(invoke.call("app_versie"), (json{{"ok", "1.2.4"}})) << "the next line works";
    }
    EXPECT_EQ(invoke.finish(), 0);
}

}  // namespace
}  // namespace tolmare::lib

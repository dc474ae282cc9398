// The pure parts of a pass's requests: status mapping, error bodies, reply records, hex and
// path segments.

#include "upload/requests.h"

#include <gtest/gtest.h>

#include "upload/outcome.h"
#include "upload/upload_recording.h"

namespace tolmare::upload {
namespace {

// Builds replies by hand and feeds them to the functions that interpret a server's answer, so no
// connection is needed. The status is judged first, and the body then supplies a reason, a code or
// a record, each with its own rule for bodies that do not fit. The remaining cases go the other
// way and pin the text a request is made of: digests, path segments and the JSON that starts a
// recording.
Reply reply(int status, std::string body) { return Reply{status, std::move(body)}; }
// The status came in but reading the body failed, so the body holds an error in place of text.
Reply broken(int status) { return Reply{status, Error("Recv failure: Connection reset by peer")}; }

TEST(StatusToError, SuccessKindsAndPlainTexts) {
    struct Case {
        int status;
        std::string text;  // empty: success
    };
    // 199, 200, 299 and 300 mark both edges of the success range. A status without a known reason
    // phrase still gets a text, and 404 stays a plain error here because its meaning depends on
    // the body.
    const std::vector<Case> cases = {
        {200, ""},
        {201, ""},
        {299, ""},
        {300, "Zolk gaf status 300 Multiple Choices"},
        {199, "Zolk gaf status 199 <unknown status code>"},
        {400, "Zolk gaf status 400 Bad Request"},
        {401, std::string(Revoked::text)},
        {404, "Zolk gaf status 404 Not Found"},
        {410, "Zolk gaf status 410 Gone"},
        {413, std::string(TeGroot::text)},
        {500, "Zolk gaf status 500 Internal Server Error"},
        {599, "Zolk gaf status 599 <unknown status code>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const Status st = status_to_error(c.status);
        if (c.text.empty()) {
            EXPECT_TRUE(st.ok());
            continue;
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().full(), c.text);
        // Checked for each failing status, so 401 and 413 get their kind and none of the others
        // does.
        EXPECT_EQ(st.error().is<Revoked>(), c.status == 401);
        EXPECT_EQ(st.error().is<TeGroot>(), c.status == 413);
    }
}

TEST(ErrorBody, DetailIsCutToThreeHundredCharactersAndOtherwiseMissing) {
    std::string long_detail;
    // The 1000 characters take 1500 bytes. A cut at 300 bytes would leave 200 characters, while
    // the right cut leaves 300 characters in 450 bytes.
    for (int i = 0; i < 1000; ++i) long_detail += i % 2 ? "é" : "a";  // two-byte characters count once
    std::string first_300;
    for (int i = 0; i < 300; ++i) first_300 += i % 2 ? "é" : "a";
    struct Case {
        Reply reply;
        std::string detail;
    };
    // The reason is used when the body is an object whose detail is a string. An empty, non-JSON
    // or unreadable body, another type of detail or a top-level array gives the fixed text
    // instead.
    const std::vector<Case> cases = {
        {reply(400, R"({"detail": "te kort gesprek"})"), "te kort gesprek"},
        {reply(400, R"({"detail": ")" + long_detail + R"("})"), first_300},
        {reply(400, ""), "geen reden opgegeven"},
        {reply(400, "<html>Bad Request</html>"), "geen reden opgegeven"},
        {reply(400, R"({"detail": ["veld ctype ontbreekt"]})"), "geen reden opgegeven"},
        {reply(400, R"({"detail": 7})"), "geen reden opgegeven"},
        {reply(400, R"({"detail": {"tekst": "x"}})"), "geen reden opgegeven"},
        {reply(400, R"(["detail"])"), "geen reden opgegeven"},
        {broken(400), "geen reden opgegeven"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body ? c.reply.body.value() : "unreadable");
        EXPECT_EQ(error_detail(c.reply), c.detail);
    }
}

TEST(ErrorBody, GesprekOnbekendOnlyForThatExactCode) {
    struct Case {
        Reply reply;
        bool onbekend;
    };
    // The status is 404 throughout, so the body decides: an object whose code matches exactly,
    // capitals included. The same word in an array does not count.
    const std::vector<Case> cases = {
        {reply(404, R"({"code": "gesprek_onbekend"})"), true},
        {reply(404, R"({"detail": "weg", "code": "gesprek_onbekend"})"), true},
        {reply(404, R"({"code": "Gesprek_onbekend"})"), false},
        {reply(404, R"({"code": "iets_anders"})"), false},
        {reply(404, R"({"detail": "Not Found"})"), false},
        {reply(404, R"(["gesprek_onbekend"])"), false},
        {reply(404, "<html><body>404</body></html>"), false},
        {reply(404, ""), false},
        {broken(404), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body ? c.reply.body.value() : "unreadable");
        EXPECT_EQ(is_gesprek_onbekend(c.reply), c.onbekend);
    }
}

TEST(ReplyRecords, ObjectOrArrayWithStrictTypes) {
    struct Case {
        std::string body;
        std::string result;  // the id, or the error's full text
    };
    // A record may come as an object or as an array of its fields, and an unknown field such as
    // status is skipped. Columns count from 1: a wrong type points at the value's first character
    // (21), a repeated field just past the second key (41), and a missing field just past the
    // closing brace, so 3 for "{}".
    const std::vector<Case> start_cases = {
        {R"({"conversation_id": 42})", "42"},
        {R"({"status": "nieuw", "conversation_id": -3})", "-3"},
        {"[42]", "42"},
        {R"({"conversation_id": 1, "conversation_id": 2})",
         "recordings-respons lezen: dubbel veld `conversation_id` op regel 1 kolom 41"},
        {"{}", "recordings-respons lezen: ontbrekend veld `conversation_id` op regel 1 kolom 3"},
        {"[]", "recordings-respons lezen: ontbrekend veld `conversation_id` op regel 1 kolom 3"},
        {"[1, 2]", "recordings-respons lezen: ongeldige lengte 2, verwacht struct RecordingStartResp met 1 "
                   "elementen op regel 1 kolom 1"},
        {R"({"conversation_id": "42"})",
         "recordings-respons lezen: ongeldig type: een tekst, verwacht een geheel getal (i64) op regel 1 kolom 21"},
        {R"({"conversation_id": 4.5})",
         "recordings-respons lezen: ongeldig type: een getal, verwacht een geheel getal (i64) op regel 1 kolom 21"},
        {R"({"conversation_id": 42} x)", "recordings-respons lezen: tekens na het einde van de waarde op regel 1 kolom 25"},
        {"", "recordings-respons lezen: onverwacht einde van de tekst op regel 1 kolom 1"},
    };
    for (const auto& c : start_cases) {
        SCOPED_TRACE(c.body);
        const auto got = read_recording_start_resp(reply(201, c.body));
        // Success and failure are folded into one string, so a single column of the table covers
        // both.
        EXPECT_EQ(got ? std::to_string(got.value()) : got.error().full(), c.result);
    }

    // A body that could not be read keeps the transport's own message behind the same prefix.
    const auto broken_start = read_recording_start_resp(broken(201));
    ASSERT_FALSE(broken_start.ok());
    EXPECT_EQ(broken_start.error().full(), "recordings-respons lezen: Recv failure: Connection reset by peer");

    // Indices are unsigned, so -1 is refused here although a conversation id may be negative.
    // "2,0" shows that the order of the reply is kept.
    const std::vector<Case> chunk_cases = {
        {R"({"received": [0, 1, 5]})", "0,1,5"},
        {R"({"received": []})", ""},
        {"[[2, 0]]", "2,0"},
        {R"({"received": [-1]})",
         "chunks-respons lezen: ongeldig type: een getal, verwacht een geheel getal (u64) op regel 1 kolom 15"},
        {R"({"received": "0,1"})",
         "chunks-respons lezen: ongeldig type: een tekst, verwacht een lijst van getallen op regel 1 kolom 14"},
        {R"({"ontvangen": [0]})", "chunks-respons lezen: ontbrekend veld `received` op regel 1 kolom 19"},
    };
    for (const auto& c : chunk_cases) {
        SCOPED_TRACE(c.body);
        const auto got = read_chunks_resp(reply(200, c.body));
        std::string text;
        if (got) {
            for (auto i : got.value()) text += (text.empty() ? "" : ",") + std::to_string(i);
        } else {
            text = got.error().full();
        }
        EXPECT_EQ(text, c.result);
    }
}

TEST(RequestText, HexDigestsPathSegmentsAndWaits) {
    // The low values check that each byte yields two digits: 0x0f must become "0f", not "f".
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
    EXPECT_EQ(hex_lower({}), "");

    // Encoding works per byte, so "é" becomes two escapes. A dot within a name stays, but "." and
    // ".." as a whole segment are escaped because they would mean a step in the path.
    const std::vector<std::pair<std::string, std::string>> segments = {
        {"mic", "mic"},
        {"system", "system"},
        {"A-z_0.9~", "A-z_0.9~"},
        {"a?b#c", "a%3Fb%23c"},
        {"a b/c%", "a%20b%2Fc%25"},
        {"é", "%C3%A9"},
        {".", "%2E"},
        {"..", "%2E%2E"},
    };
    for (const auto& [name, encoded] : segments) EXPECT_EQ(encode_path_segment(name), encoded) << name;

    // The wait doubles from one argument to the next.
    EXPECT_EQ(retry_wait(2), std::chrono::milliseconds(400));
    EXPECT_EQ(retry_wait(3), std::chrono::milliseconds(800));
}

TEST(RequestText, CreateBodyHasItsFiveKeysInOrder) {
    audio::RecordingMeta meta;
    meta.ctype = "intake";
    meta.goal = "Doel \"één\"";
    meta.consent = true;
    // Set to show that it does not reach the body.
    meta.capture_system = false;
    // Compared as text to fix the key order. Fields left unset are sent as null, not left out.
    EXPECT_EQ(recording_start_body(meta),
              R"({"ctype":"intake","title":null,"goal":"Doel \"één\"","participants":null,"consent":true})");
}

}  // namespace
}  // namespace tolmare::upload

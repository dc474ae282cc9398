/*
 * Pins down the strict JSON reader and writer by exact texts: how doubles are written, what the
 * parser refuses and at which position, and how values become typed fields. Reading goes in
 * stages: parse() checks syntax and depth and gives a Value, ObjectFields::of() checks the kind
 * and the keys, and the as_ readers judge a single scalar. Each stage refuses only its own
 * mistakes, so a text such as a duplicate key or 1e400 parses and fails later. Error positions
 * count lines and columns from 1. The writer is tested apart from the reader, on the same calls in
 * pretty and compact form.
 */
#include "common/strict_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tolmare::strict_json {
namespace {

// The table sits on the borders between the two notations. 1e15 is still written out with ".0" and
// 1e16 turns to an exponent; on the small side 1e-5 is written out and 1e-6 is not. The sign of
// negative zero is kept.
TEST(StrictJson, FormatsDoublesShortestWithAPointOrAnExponent) {
    struct Case {
        double value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {5.0, "5.0"},
        {12.0, "12.0"},
        {12.345, "12.345"},
        {0.029875, "0.029875"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {10799.999, "10799.999"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_f64(c.value), c.text);
    }

    // Every text reads back as the same number.
    std::mt19937_64 gen(7);
    // The generator has a fixed seed, so a failing number comes back on the next run. Random bit
    // patterns spread over all exponents, which random values from a range would not.
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t bits = gen();
        double d;
        // Copying the bytes is the defined way to view an integer's bits as a double; a pointer
        // cast would break the aliasing rules.
        std::memcpy(&d, &bits, sizeof d);
        // Bit patterns with all exponent bits set are infinities or NaN, which have no JSON number
        // form, so they are passed over.
        if (!std::isfinite(d)) continue;
        const std::string text = format_f64(d);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        // Comparing bytes instead of values keeps 0.0 and -0.0 apart, which == would call equal.
        EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    }
}

TEST(StrictJson, ParseErrorsNameTheProblemAndWhereItStands) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The last row has 129 open brackets and no closing one. The depth error at column 129 must
    // come first, before the parser can run into the end of the text.
    const std::vector<Case> cases = {
        {"", "onverwacht einde van de tekst op regel 1 kolom 1"},
        {"{} x", "tekens na het einde van de waarde op regel 1 kolom 4"},
        {"{}\n\n  }", "tekens na het einde van de waarde op regel 3 kolom 3"},
        {"01", "tekens na het einde van de waarde op regel 1 kolom 2"},
        {"{\n  \"a\": nul\n}", "verwacht een waarde op regel 2 kolom 8"},
        {"[1,]", "verwacht een waarde op regel 1 kolom 4"},
        {"{\"a\" 1}", "verwacht ':' op regel 1 kolom 6"},
        {"{\"a\": 1 \"b\": 2}", "verwacht ',' of '}' op regel 1 kolom 9"},
        {"{a: 1}", "verwacht een sleutel op regel 1 kolom 2"},
        {"[1 2]", "verwacht ',' of ']' op regel 1 kolom 4"},
        {"1.", "onverwacht einde van de tekst op regel 1 kolom 3"},
        {"1.e5", "ongeldig getal op regel 1 kolom 3"},
        {"-", "onverwacht einde van de tekst op regel 1 kolom 2"},
        {"+1", "verwacht een waarde op regel 1 kolom 1"},
        {"\"a\x01\"", "stuurteken in een tekst op regel 1 kolom 3"},
        {"\"\\ud800\"", "losse surrogaat in een tekst op regel 1 kolom 8"},
        {"\"\\udc00\"", "losse surrogaat in een tekst op regel 1 kolom 8"},
        {"\"\\x\"", "ongeldige escape in een tekst op regel 1 kolom 4"},
        {"\"\xff\"", "ongeldige UTF-8 in een tekst op regel 1 kolom 2"},
        {"\"\xc0\x80\"", "ongeldige UTF-8 in een tekst op regel 1 kolom 2"},
        {"\"\xed\xa0\x80\"", "ongeldige UTF-8 in een tekst op regel 1 kolom 2"},
        {"\"abc", "onverwacht einde van de tekst op regel 1 kolom 5"},
        {std::string(129, '['), "te diep genest op regel 1 kolom 129"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse(c.text);
        // An assertion stops the test here, because error() on the next line needs a failed
        // result.
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().full(), c.message);
    }
}

TEST(StrictJson, ReadsStringsNumbersAndNesting) {
    const auto v = parse(" {\"t\": \"\\u00e9\\ud83d\\ude00\\n\\\"/\\/\", \"n\": -12.5e1, \"l\": [true, false, null], \"o\": {}} ");
    ASSERT_TRUE(v.ok()) << v.error().full();
    const auto f = ObjectFields::of(v.value(), "struct X").value();
    EXPECT_EQ(as_string(*f.find("t")).value(), "\xC3\xA9\xF0\x9F\x98\x80\n\"//");
    EXPECT_EQ(as_f64(*f.find("n")).value(), -125.0);
    EXPECT_EQ(f.find("l")->items.size(), 3u);
    EXPECT_EQ(f.find("o")->kind, Value::Kind::object);
    // An absent key gives a null pointer, not an error; require() is the form that fails on it.
    EXPECT_EQ(f.find("missing"), nullptr);
    // This is the accepted side of the depth limit: 128 levels pass, where the table of errors
    // refuses the 129th.
    EXPECT_EQ(parse(std::string(128, '[') + std::string(128, ']')).ok(), true);
}

// The integer readers look at how the number is written, not at its value: 42.0 and 1e2 are whole
// numbers but are refused for their form. 9223372036854775808 is one above the largest i64, so it
// is a range error there and a good u64. A minus sign makes -7 the wrong type for u64, not out of
// range.
TEST(StrictJson, ScalarReadersRefuseOtherForms) {
    struct Case {
        std::string text;
        std::string f64, i64, u64;  // the value's text, or the error
    };
    const std::vector<Case> cases = {
        {"42", "42.0", "42", "42"},
        {"-7", "-7.0", "-7", "ongeldig type: een getal, verwacht een geheel getal (u64) op regel 1 kolom 1"},
        {"42.0", "42.0", "ongeldig type: een getal, verwacht een geheel getal (i64) op regel 1 kolom 1",
         "ongeldig type: een getal, verwacht een geheel getal (u64) op regel 1 kolom 1"},
        {"1e2", "100.0", "ongeldig type: een getal, verwacht een geheel getal (i64) op regel 1 kolom 1",
         "ongeldig type: een getal, verwacht een geheel getal (u64) op regel 1 kolom 1"},
        {"9223372036854775808", "9.223372036854776e18", "getal buiten bereik van i64 op regel 1 kolom 1",
         "9223372036854775808"},
        {"1e400", "getal buiten bereik op regel 1 kolom 1",
         "ongeldig type: een getal, verwacht een geheel getal (i64) op regel 1 kolom 1",
         "ongeldig type: een getal, verwacht een geheel getal (u64) op regel 1 kolom 1"},
        {"null", "ongeldig type: null, verwacht een getal (f64) op regel 1 kolom 1",
         "ongeldig type: null, verwacht een geheel getal (i64) op regel 1 kolom 1",
         "ongeldig type: null, verwacht een geheel getal (u64) op regel 1 kolom 1"},
        {"\"1\"", "ongeldig type: een tekst, verwacht een getal (f64) op regel 1 kolom 1",
         "ongeldig type: een tekst, verwacht een geheel getal (i64) op regel 1 kolom 1",
         "ongeldig type: een tekst, verwacht een geheel getal (u64) op regel 1 kolom 1"},
    };
    // Turns a result of any reader into one string, the shown value or the error, so a single
    // column can hold either. The show function runs on success only.
    auto text_of = [](auto r, auto show) { return r ? show(r.value()) : r.error().full(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each text here must parse, 1e400 included: the parser accepts its form and as_f64 is the
        // one to find it out of range.
        const Value v = parse(c.text).value();
        EXPECT_EQ(text_of(as_f64(v), [](double d) { return format_f64(d); }), c.f64);
        EXPECT_EQ(text_of(as_i64(v), [](std::int64_t i) { return std::to_string(i); }), c.i64);
        EXPECT_EQ(text_of(as_u64(v), [](std::uint64_t u) { return std::to_string(u); }), c.u64);
    }
}

// parse() accepts an object with the same key twice; the duplicate is found when ObjectFields
// takes the object in.
TEST(StrictJson, DuplicateKeysAndMissingFields) {
    const Value v = parse("{\n  \"a\": 1,\n  \"a\": 2\n}").value();
    const auto dup = ObjectFields::of(v, "struct X");
    ASSERT_FALSE(dup.ok());
    // In the third line the second "a" fills columns 3 to 5, so column 6 is the place just after
    // the key.
    EXPECT_EQ(dup.error().full(), "dubbel veld `a` op regel 3 kolom 6");

    const Value w = parse("{\"a\": 1}").value();
    const auto missing = ObjectFields::of(w, "struct X").value().require("b");
    ASSERT_FALSE(missing.ok());
    // A missing field has no place of its own, so the position just past the object is named: the
    // text is 8 characters long and the error says column 9.
    EXPECT_EQ(missing.error().full(), "ontbrekend veld `b` op regel 1 kolom 9");

    const auto wrong = ObjectFields::of(parse("[]").value(), "struct X");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().full(), "ongeldig type: een lijst, verwacht struct X op regel 1 kolom 1");
}

// A record of three members: `t` required, `n` and `b` optional with defaults.
TEST(StrictJson, RecordMembersKeepTheirDefaultsAndTheFirstFailureIsAnswered) {
    // The initial values are the defaults under test. An absent member must leave them alone,
    // while an explicit null must empty the optional: without "n" the result shows 9, with "n":
    // null it shows nothing.
    struct Record {
        std::string t;
        std::optional<std::uint64_t> n = 9;
        std::optional<bool> b = true;
    };
    struct Case {
        std::string text;
        std::string expected;  // "t|n|b", or the error
    };
    const std::vector<Case> cases = {
        {R"({"t": "x"})", "x|9|true"},
        {R"({"t": "x", "n": null, "b": false, "other": [1]})", "x||false"},
        {R"({"n": 3, "b": null})", "ontbrekend veld `t` op regel 1 kolom 20"},
        {R"({"t": 1, "n": "3"})", "ongeldig type: een getal, verwacht een tekst op regel 1 kolom 7"},
        {R"({"t": "x", "n": -1, "b": 0})", "ongeldig type: een getal, verwacht een geheel getal (u64) op regel 1 kolom 17"},
        {R"({"t": "x", "b": "ja"})", "ongeldig type: een tekst, verwacht true, false of null op regel 1 kolom 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Value v = parse(c.text).value();
        const auto f = ObjectFields::of(v, "struct Record").value();
        Record r;
        // The braced list is evaluated from left to right, and the first failure in that order is
        // the one answered. With {"t": 1, "n": "3"} both members are wrong, and the error is about
        // t. Changing the order of the lines changes which error a user sees.
        const Status read = first_failure({
            required(f, "t", r.t, as_string),
            field(f, "n", r.n, as_optional_u64),
            field(f, "b", r.b, as_optional_bool),
        });
        const auto shown = [](const auto& o) { return o ? std::to_string(*o) : std::string(); };
        // An empty optional is shown as an empty string, so "x||false" means that n was null and b
        // was false.
        EXPECT_EQ(read ? r.t + "|" + shown(r.n) + "|" + (r.b ? (*r.b ? "true" : "false") : "") : read.error().full(),
                  c.expected);
    }
}

// Both forms come from the same calls, so only the white space may differ. Pretty output indents
// by two spaces a level and puts a space after the colon, yet empty lists and objects stay [] and
// {} on one line.
TEST(StrictJson, WritesPrettyAndCompactForms) {
    for (const bool pretty : {true, false}) {
        Writer w(pretty);
        w.begin_object();
        w.key("s");
        // The length of 15 takes in the zero byte at the end; without it the string would stop
        // before that byte and its escape would go untested.
        w.string(std::string("a\"\\\b\f\n\r\t\x01\x1f\x7f\xC3\xA9/\0", 15));
        w.key("leeg");
        w.begin_array();
        w.end_array();
        w.key("object");
        w.begin_object();
        w.end_object();
        w.key("lijst");
        w.begin_array();
        w.integer(-1);
        w.begin_object();
        w.key("x");
        w.null();
        w.end_object();
        w.end_array();
        w.key("n");
        w.number(3.0);
        w.end_object();
        const std::string s = R"("a\"\\\b\f\n\r\t\u0001\u001f)" "\x7f\xC3\xA9/\\u0000\"";
        if (pretty) {
            EXPECT_EQ(w.text(), "{\n  \"s\": " + s +
                                    ",\n  \"leeg\": [],\n  \"object\": {},\n  \"lijst\": [\n    -1,\n    {\n"
                                    "      \"x\": null\n    }\n  ],\n  \"n\": 3.0\n}");
        } else {
            EXPECT_EQ(w.text(), "{\"s\":" + s + ",\"leeg\":[],\"object\":{},\"lijst\":[-1,{\"x\":null}],\"n\":3.0}");
        }
    }
}

}  // namespace
}  // namespace tolmare::strict_json

#pragma once
// A strict JSON reader and an exact writer for the records the client stores on disk.
//
// The reader keeps the line and column of every value, so a record's decoder can say where a
// problem stands ("… op regel 3 kolom 14"); it refuses text after the closing value and nesting
// deeper than 128. The writer produces either compact text or text indented by two spaces per
// level with ": " after keys, empty containers as "[]"/"{}", and no line break at the end.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tolmare::strict_json {

// The deepest nesting of arrays and objects that any JSON reader of the program accepts.
inline constexpr std::size_t max_depth = 128;

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

struct Member;

struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    Position start;            // the value's first character
    Position end;              // the character after the value
    bool boolean = false;
    std::string text;          // a string's decoded content, a number's literal
    std::vector<Value> items;  // array
    std::vector<Member> members;  // object, in file order
};

struct Member {
    std::string key;
    Position key_end;  // the character after the key's closing quote
    Value value;
};

// Parses one JSON value, with nothing but white space around it.
Result<Value> parse(std::string_view text);

// " op regel L kolom C".
std::string at(Position p);

// Decoding helpers for records; every message names the problem and its position.
// `expected` describes the wanted form: "struct Manifest", "een tekst", ...
Error type_error(const Value& v, std::string_view expected);
// The object's members by key: fails on a key that occurs twice. Also the type check.
class ObjectFields {
public:
    static Result<ObjectFields> of(const Value& v, std::string_view expected);
    // The member's value, null when the key is absent.
    const Value* find(std::string_view key) const;
    // find(), or the "ontbrekend veld" error.
    Result<const Value*> require(std::string_view key) const;

private:
    explicit ObjectFields(const Value& v) : object_(&v) {}
    const Value* object_;
};

Result<std::string> as_string(const Value& v);
Result<bool> as_bool(const Value& v);
// Any JSON number.
Result<double> as_f64(const Value& v);
// An integer literal (no fraction, no exponent) within range.
Result<std::int64_t> as_i64(const Value& v);
Result<std::uint64_t> as_u64(const Value& v);
// Null gives none; otherwise as above.
Result<std::optional<std::string>> as_optional_string(const Value& v);
Result<std::optional<std::int64_t>> as_optional_i64(const Value& v);
Result<std::optional<std::uint64_t>> as_optional_u64(const Value& v);
Result<std::optional<bool>> as_optional_bool(const Value& v);

// Decodes the member `key` with `decode` (one of the as_… readers or a record's own) into
// `out` when the key is there; an absent key keeps what `out` holds.
template <class T, class Decode>
Status field(const ObjectFields& fields, std::string_view key, T& out, Decode decode) {
    if (const Value* v = fields.find(key)) {
        auto decoded = decode(*v);
        if (!decoded) return std::move(decoded).error();
        out = std::move(decoded).value();
    }
    return {};
}

// The first failure among a record's member reads, which all ran, in the order given.
Status first_failure(std::initializer_list<Status> reads);

// The same for a member that must be there: "ontbrekend veld `key`" otherwise.
template <class T, class Decode>
Status required(const ObjectFields& fields, std::string_view key, T& out, Decode decode) {
    auto v = fields.require(key);
    if (!v) return std::move(v).error();
    auto decoded = decode(**v);
    if (!decoded) return std::move(decoded).error();
    out = std::move(decoded).value();
    return {};
}

// The shortest text that reads back as the same double, with at least one digit after the
// point ("12.0", "0.029875"); exponent form outside [1e-5, 1e16) ("1e16", "1.5e-7").
// Only for finite values.
std::string format_f64(double value);

class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    void string(std::string_view s);
    void boolean(bool b);
    void null();
    void integer(std::int64_t i);
    void unsigned_integer(std::uint64_t u);
    // Must be finite (callers check).
    void number(double d);
    void optional_string(const std::optional<std::string>& s);
    void optional_integer(const std::optional<std::int64_t>& i);

    const std::string& text() const { return out_; }

private:
    void before_value();
    void newline();

    bool pretty_;
    std::string out_;
    struct Level {
        bool empty = true;
        bool object = false;
    };
    std::vector<Level> levels_;
    bool after_key_ = false;
};

}  // namespace tolmare::strict_json

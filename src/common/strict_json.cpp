/*
 * Turns JSON text into a tree of Value nodes that carry their line and column, converts those
 * nodes to C++ types, and writes JSON text again. Control enters at parse(), which walks the text
 * once by recursive descent and stops at the first error. A decoder then wraps an object node in
 * ObjectFields, looks members up by key and hands them to the as_ readers, whose messages quote
 * the stored positions. Numbers stay literal text until a reader picks the type, so a large
 * integer never passes through a double. Writer streams in the other direction: begin, key, value
 * and end calls must nest properly, because separators and indentation follow from its stack of
 * open levels.
 */
#include "common/strict_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "common/text.h"

namespace tolmare::strict_json {

namespace {

// All methods share one cursor: i_ is the byte offset and pos_ the line and column that belong to
// it, so the two must move together. A method starts on the first character of its construct and,
// on success, leaves the cursor just past it. After a failure the cursor stays where it stopped,
// and the error is passed straight up.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Empty or blank text fails in value() with the end-of-text error. The white space after the
    // value has to be skipped before the check for leftovers, so a final line break is accepted
    // while "1 2" is refused at column 3.
    Result<Value> document() {
        skip_ws();
        auto v = value(0);
        if (!v) return v;
        skip_ws();
        if (i_ < s_.size()) return fail("tekens na het einde van de waarde");
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    Position pos_;

    // Uses the cursor's position at the moment of the call, so whether a check runs before or
    // after advance() decides which column the message names.
    Error fail(std::string_view what) const { return Error(std::string(what) + at(pos_)); }
    Error fail_eof() const { return Error("onverwacht einde van de tekst" + at(pos_)); }

    bool eof() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    // Needs a character to be left, since it reads s_[i_] unchecked. A line feed starts a new line
    // at column 1; a carriage return counts as a column, which the line feed of a CRLF pair then
    // resets.
    void advance() {
        if (s_[i_] == '\n') {
            ++pos_.line;
            pos_.column = 1;
        } else {
            ++pos_.column;
        }
        ++i_;
    }

    void skip_ws() {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
    }

    // The recursion point for nested values: object() and array() call back with depth + 1. The
    // top value has depth 0.
    Result<Value> value(std::size_t depth) {
        if (eof()) return fail_eof();
        Value v;
        v.start = pos_;
        const char c = peek();
        if (c == '{' || c == '[') {
            // Only containers are checked, so 128 of them may be nested (depths 0 to 127) and the
            // innermost may still hold scalars. The limit also bounds the recursion, and with it
            // the stack that hostile or broken input can use.
            if (depth >= max_depth) return fail("te diep genest");
            auto st = c == '{' ? object(v, depth) : array(v, depth);
            if (!st) return std::move(st).error();
        } else if (c == '"') {
            v.kind = Value::Kind::string;
            auto s = string();
            if (!s) return std::move(s).error();
            v.text = std::move(s).value();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = Value::Kind::number;
            auto st = number(v.text);
            if (!st) return std::move(st).error();
        } else if (literal("true")) {
            v.kind = Value::Kind::boolean;
            v.boolean = true;
        } else if (literal("false")) {
            v.kind = Value::Kind::boolean;
        } else if (literal("null")) {
            v.kind = Value::Kind::null;
        } else {
            return fail("verwacht een waarde");
        }
        v.end = pos_;
        return v;
    }

    // Compares before moving, so a mismatch consumes nothing and value() can try the next word.
    // What follows the word is left to the caller: "truex" matches here and then fails on the x.
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        for (std::size_t k = 0; k < word.size(); ++k) advance();
        return true;
    }

    // Members are kept in file order, repeated keys included; ObjectFields::of() is where
    // duplicates are refused.
    Status object(Value& v, std::size_t depth) {
        v.kind = Value::Kind::object;
        advance();
        skip_ws();
        // An empty object is settled here, before the loop, because the loop insists on a key.
        // That is also why a comma before the closing brace fails: after the comma the next
        // character must be a quote.
        if (!eof() && peek() == '}') {
            advance();
            return {};
        }
        for (;;) {
            if (eof()) return fail_eof();
            if (peek() != '"') return fail("verwacht een sleutel");
            Member m;
            auto key = string();
            if (!key) return std::move(key).error();
            m.key = std::move(key).value();
            m.key_end = pos_;
            skip_ws();
            if (eof()) return fail_eof();
            if (peek() != ':') return fail("verwacht ':'");
            advance();
            skip_ws();
            auto item = value(depth + 1);
            if (!item) return std::move(item).error();
            m.value = std::move(item).value();
            v.members.push_back(std::move(m));
            skip_ws();
            if (eof()) return fail_eof();
            if (peek() == ',') {
                advance();
                skip_ws();
                continue;
            }
            if (peek() == '}') {
                advance();
                return {};
            }
            return fail("verwacht ',' of '}'");
        }
    }

    // Same shape as object(). Text that ends right after the bracket or a comma is reported by
    // value(), and a trailing comma fails there too, since ']' cannot start a value.
    Status array(Value& v, std::size_t depth) {
        v.kind = Value::Kind::array;
        advance();
        skip_ws();
        if (!eof() && peek() == ']') {
            advance();
            return {};
        }
        for (;;) {
            auto item = value(depth + 1);
            if (!item) return std::move(item).error();
            v.items.push_back(std::move(item).value());
            skip_ws();
            if (eof()) return fail_eof();
            if (peek() == ',') {
                advance();
                skip_ws();
                continue;
            }
            if (peek() == ']') {
                advance();
                return {};
            }
            return fail("verwacht ',' of ']'");
        }
    }

    // Checks the JSON number grammar and copies the literal unchanged; nothing is converted, so
    // range errors appear only in the as_ readers. The caller has already seen a '-' or a digit,
    // so the first peek() is within the text.
    Status number(std::string& out) {
        const std::size_t from = i_;
        auto digits = [&] {
            std::size_t n = 0;
            while (!eof() && peek() >= '0' && peek() <= '9') {
                advance();
                ++n;
            }
            return n;
        };
        if (peek() == '-') advance();
        if (eof()) return fail_eof();
        // A leading zero stands alone. For "012" the number ends after the 0, and the caller then
        // rejects the 1 as unexpected text.
        if (peek() == '0') {
            advance();
        } else if (digits() == 0) {
            return fail("ongeldig getal");
        }
        if (!eof() && peek() == '.') {
            advance();
            // At least one digit must follow the point, and likewise the exponent mark. "1." at
            // the end of the text gives the end-of-text error, "1.x" the invalid number error.
            if (digits() == 0) return eof() ? Status(fail_eof()) : Status(fail("ongeldig getal"));
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!eof() && (peek() == '+' || peek() == '-')) advance();
            if (digits() == 0) return eof() ? Status(fail_eof()) : Status(fail("ongeldig getal"));
        }
        out.assign(s_.substr(from, i_ - from));
        return {};
    }

    Result<unsigned> hex4() {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            if (eof()) return fail_eof();
            const char c = peek();
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return fail("ongeldige \\u-code");
            v = v * 16 + d;
            advance();
        }
        return v;
    }

    // The length of the valid UTF-8 sequence at i_, 0 when it is not valid.
    std::size_t utf8_length() const {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
        const unsigned char c = b(0);
        std::size_t n;
        char32_t min;
        char32_t cp;
        // The lead byte fixes the length and the smallest code point that needs that length. 0xC0
        // and 0xC1 are left out because they could only start overlong forms of ASCII, and bytes
        // above 0xF4 because they lie beyond U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return 0;
        }
        // Must come before the loop, which reads the continuation bytes without a bounds check.
        if (i_ + n > s_.size()) return 0;
        for (std::size_t k = 1; k < n; ++k) {
            if ((b(k) & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (b(k) & 0x3F);
        }
        // Refuses what the lead byte alone cannot rule out: overlong forms (E0 80 80 decodes to 0,
        // below 0x800), surrogates (ED A0 80 is 0xD800) and values past the Unicode limit (F4 90
        // 80 80 is 0x110000).
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return n;
    }

    // Used for keys and string values alike; the cursor must be on the opening quote. Returns the
    // decoded content as UTF-8, without the quotes.
    Result<std::string> string() {
        advance();  // the opening quote
        std::string out;
        for (;;) {
            if (eof()) return fail_eof();
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                advance();
                return out;
            }
            // Raw control characters, line breaks included, must be escaped in JSON. As a result
            // no string spans lines, so the code below may move the column without looking at the
            // line.
            if (c < 0x20) return fail("stuurteken in een tekst");
            if (c == '\\') {
                advance();
                if (eof()) return fail_eof();
                const char e = peek();
                advance();
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        auto hi = hex4();
                        if (!hi) return std::move(hi).error();
                        char32_t cp = hi.value();
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("losse surrogaat in een tekst");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (s_.substr(i_, 2) != "\\u") return fail("losse surrogaat in een tekst");
                            advance();
                            advance();
                            auto lo = hex4();
                            if (!lo) return std::move(lo).error();
                            if (lo.value() < 0xDC00 || lo.value() > 0xDFFF) return fail("losse surrogaat in een tekst");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo.value() - 0xDC00);
                        }
                        out += text::encode_utf8(std::u32string_view(&cp, 1));
                        break;
                    }
                    default: return fail("ongeldige escape in een tekst");
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                advance();
                continue;
            }
            const std::size_t n = utf8_length();
            if (n == 0) return fail("ongeldige UTF-8 in een tekst");
            out.append(s_.substr(i_, n));
            // One column per character, like the ASCII ones.
            i_ += n;
            ++pos_.column;
        }
    }
};

// Booleans are named by their value, so a message reads for example "ongeldig type: true, verwacht
// een tekst". The views point at string literals and stay valid.
std::string_view kind_name(const Value& v) {
    switch (v.kind) {
        case Value::Kind::null: return "null";
        case Value::Kind::boolean: return v.boolean ? "true" : "false";
        case Value::Kind::number: return "een getal";
        case Value::Kind::string: return "een tekst";
        case Value::Kind::array: return "een lijst";
        case Value::Kind::object: return "een object";
    }
    return "?";
}

// Relies on the text having passed number(), where a fraction or exponent is the only thing that
// sets a non-integer literal apart. "1.0" and "1e3" therefore do not count as integers, whatever
// their value.
bool integer_literal(const std::string& t) {
    return t.find_first_of(".eE") == std::string::npos;
}

void escape_into(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        // The unsigned copy matters where char is signed: bytes from 0x80 up would otherwise be
        // negative, pass the test below 0x20 and be escaped. As it is they are copied unchanged,
        // so UTF-8 stays UTF-8.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace

// The resulting tree owns copies of its strings and numbers, so it does not depend on `text`
// afterwards.
Result<Value> parse(std::string_view text) { return Parser(text).document(); }

std::string at(Position p) {
    return " op regel " + std::to_string(p.line) + " kolom " + std::to_string(p.column);
}

Error type_error(const Value& v, std::string_view expected) {
    return Error("ongeldig type: " + std::string(kind_name(v)) + ", verwacht " + std::string(expected) + at(v.start));
}

// Compares each key with those before it and reports the later one of a pair, at the end of that
// key. The result keeps only a pointer to `v`, so `v` must outlive it and stay unchanged while it
// is in use.
Result<ObjectFields> ObjectFields::of(const Value& v, std::string_view expected) {
    if (v.kind != Value::Kind::object) return type_error(v, expected);
    for (std::size_t i = 1; i < v.members.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (v.members[i].key == v.members[j].key)
                return Error("dubbel veld `" + v.members[i].key + "`" + at(v.members[i].key_end));
    return ObjectFields(v);
}

const Value* ObjectFields::find(std::string_view key) const {
    for (const auto& m : object_->members)
        if (m.key == key) return &m.value;
    return nullptr;
}

// An absent member has no position of its own, so the message points just past the object's
// closing brace.
Result<const Value*> ObjectFields::require(std::string_view key) const {
    if (const Value* v = find(key)) return v;
    return Error("ontbrekend veld `" + std::string(key) + "`" + at(object_->end));
}

Result<std::string> as_string(const Value& v) {
    if (v.kind != Value::Kind::string) return type_error(v, "een tekst");
    return v.text;
}

Result<bool> as_bool(const Value& v) {
    if (v.kind != Value::Kind::boolean) return type_error(v, "true of false");
    return v.boolean;
}

Result<double> as_f64(const Value& v) {
    if (v.kind != Value::Kind::number) return type_error(v, "een getal (f64)");
    double d = 0;
    const auto* b = v.text.data();
    const auto [end, ec] = std::from_chars(b, b + v.text.size(), d);
    // The literal must be consumed whole and give a finite number; 1e999, for example, ends here
    // as out of range.
    if (ec != std::errc() || end != b + v.text.size() || !std::isfinite(d))
        return Error("getal buiten bereik" + at(v.start));
    return d;
}

// A fraction or exponent is a type error, while a proper integer that does not fit, such as
// 9223372036854775808, is a range error.
Result<std::int64_t> as_i64(const Value& v) {
    if (v.kind != Value::Kind::number || !integer_literal(v.text)) return type_error(v, "een geheel getal (i64)");
    std::int64_t i = 0;
    const auto* b = v.text.data();
    const auto [end, ec] = std::from_chars(b, b + v.text.size(), i);
    if (ec != std::errc() || end != b + v.text.size()) return Error("getal buiten bereik van i64" + at(v.start));
    return i;
}

Result<std::uint64_t> as_u64(const Value& v) {
    // The minus sign is tested here so that -5 is reported as the wrong type rather than as out of
    // range. It also refuses "-0".
    if (v.kind != Value::Kind::number || !integer_literal(v.text) || v.text.starts_with('-'))
        return type_error(v, "een geheel getal (u64)");
    std::uint64_t u = 0;
    const auto* b = v.text.data();
    const auto [end, ec] = std::from_chars(b, b + v.text.size(), u);
    if (ec != std::errc() || end != b + v.text.size()) return Error("getal buiten bereik van u64" + at(v.start));
    return u;
}

Result<std::optional<std::string>> as_optional_string(const Value& v) {
    if (v.kind == Value::Kind::null) return std::optional<std::string>{};
    if (v.kind != Value::Kind::string) return type_error(v, "een tekst of null");
    return std::optional<std::string>(v.text);
}

Result<std::optional<std::int64_t>> as_optional_i64(const Value& v) {
    if (v.kind == Value::Kind::null) return std::optional<std::int64_t>{};
    // Repeats the type check of as_i64() only to mention null in the message; after it, as_i64()
    // can fail on range alone.
    if (v.kind != Value::Kind::number || !integer_literal(v.text)) return type_error(v, "een geheel getal (i64) of null");
    auto i = as_i64(v);
    if (!i) return std::move(i).error();
    return std::optional<std::int64_t>(i.value());
}

// The reads in a braced list are evaluated left to right before this call. Fields after a failing
// one may thus already have been filled, and a record should be dropped as a whole on failure.
Status first_failure(std::initializer_list<Status> reads) {
    for (const auto& read : reads)
        if (!read) return read;
    return {};
}

Result<std::optional<std::uint64_t>> as_optional_u64(const Value& v) {
    if (v.kind == Value::Kind::null) return std::optional<std::uint64_t>{};
    auto u = as_u64(v);
    if (!u) return std::move(u).error();
    return std::optional<std::uint64_t>(u.value());
}

Result<std::optional<bool>> as_optional_bool(const Value& v) {
    if (v.kind == Value::Kind::null) return std::optional<bool>{};
    if (v.kind != Value::Kind::boolean) return type_error(v, "true, false of null");
    return std::optional<bool>(v.boolean);
}

// Takes the shortest digits and the exponent from the scientific form, then places the decimal
// point itself. For 123.45 that form is "1.2345e+02": digits 12345, n = 5, k = -2 and kk = 3,
// which gives "123" + "." + "45".
std::string format_f64(double value) {
    char buf[64];
    // Scientific form with no precision given: the shortest digits that read back exactly.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e_at; ++k)
        if (sci[k] != '.') digits += sci[k];
    int exp10 = 0;
    // from_chars does not accept a leading plus sign, so it is skipped; a minus sign is left for
    // it to read.
    std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
    const int n = static_cast<int>(digits.size());
    const int k = exp10 - (n - 1);  // the value is digits * 10^k
    const int kk = n + k;           // the position of the decimal point
    // Whole numbers: zeros fill up to the point and ".0" is added. 12 has k = 0 and becomes
    // "12.0"; 1e15 has kk = 16 and is still written out, while 1e16 has kk = 17 and falls through
    // to the exponent form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        // One digit stands before the point here, so the exponent is one less than kk: 1.5e-7 has
        // kk = -6.
        out += std::to_string(kk - 1);
    }
    return out;
}

void Writer::newline() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

// Runs before every value, containers included. After a key it only clears the flag, since key()
// has already written the comma and indentation; in an array it writes them itself; at the top
// level nothing is needed.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& l = levels_.back();
    if (!l.empty) out_ += ',';
    l.empty = false;
    newline();
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    // Pushed after before_value(), so that the comma and indentation of the object itself are
    // judged by the level around it.
    levels_.push_back({true, true});
}

// Needs an open level. It is popped before newline(), which indents by the number of open levels,
// so the brace lines up with the line that opened the object. An empty one gets no line break and
// stays "{}".
void Writer::end_object() {
    const Level l = levels_.back();
    levels_.pop_back();
    if (!l.empty) newline();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({true, false});
}

void Writer::end_array() {
    const Level l = levels_.back();
    levels_.pop_back();
    if (!l.empty) newline();
    out_ += ']';
}

// Valid only inside an open object, and exactly one value or container must follow. In compact
// form, key "a" and integer 1 between begin and end give {"a":1}.
void Writer::key(std::string_view k) {
    Level& l = levels_.back();
    if (!l.empty) out_ += ',';
    l.empty = false;
    newline();
    escape_into(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::string(std::string_view s) {
    before_value();
    escape_into(out_, s);
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::integer(std::int64_t i) {
    before_value();
    out_ += std::to_string(i);
}

void Writer::unsigned_integer(std::uint64_t u) {
    before_value();
    out_ += std::to_string(u);
}

void Writer::number(double d) {
    before_value();
    out_ += format_f64(d);
}

// An empty optional is written as null, not left out, so a key written before it still gets its
// value. as_optional_string() reads that null back as none.
void Writer::optional_string(const std::optional<std::string>& s) {
    if (s)
        string(*s);
    else
        null();
}

void Writer::optional_integer(const std::optional<std::int64_t>& i) {
    if (i)
        integer(*i);
    else
        null();
}

}  // namespace tolmare::strict_json

#pragma once
// A stored record's keys, declared once: the list of (key, member, codec) in the record's
// contract order gives its strict reader, its exact writer and the page's JSON, so the three
// cannot disagree on a key, its order or its form.
//
// Reading follows the strict_json rules: an object with no key twice, other keys ignored, the
// members read in list order and the first failure answered; an absent `optional` key keeps the
// member's default, an absent `required` one is "ontbrekend veld" at the object's end. A record may add a check of its own, which runs after its members read and
// may point at a member's position. Writing gives every key in list order; a `left_out_when_none`
// member that holds none is not written (nor given to the page). A `spread` member gives its
// page keys into the record's own object; a record with one is a page answer only.

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/strict_json.h"

namespace tolmare::strict_json {

using PageJson = nlohmann::ordered_json;

// Codecs: how one kind of value is read, written to disk and given to the page.
struct Text {
    using type = std::string;
    Result<type> read(const Value& v) const { return as_string(v); }
    void write(Writer& w, const type& t) const { w.string(t); }
    PageJson page(const type& t) const { return t; }
};

struct Boolean {
    using type = bool;
    Result<type> read(const Value& v) const { return as_bool(v); }
    void write(Writer& w, type b) const { w.boolean(b); }
    PageJson page(type b) const { return b; }
};

struct Unsigned {
    using type = std::uint64_t;
    Result<type> read(const Value& v) const { return as_u64(v); }
    void write(Writer& w, type u) const { w.unsigned_integer(u); }
    PageJson page(type u) const { return u; }
};

struct Integer {
    using type = std::int64_t;
    Result<type> read(const Value& v) const { return as_i64(v); }
    void write(Writer& w, type i) const { w.integer(i); }
    PageJson page(type i) const { return i; }
};

// Any finite number; the writer gives it in format_f64's form.
struct Number {
    using type = double;
    Result<type> read(const Value& v) const { return as_f64(v); }
    void write(Writer& w, type d) const { w.number(d); }
    PageJson page(type d) const { return d; }
};

struct OptionalText {
    using type = std::optional<std::string>;
    Result<type> read(const Value& v) const { return as_optional_string(v); }
    void write(Writer& w, const type& t) const { w.optional_string(t); }
    PageJson page(const type& t) const { return t ? PageJson(*t) : PageJson(nullptr); }
};

struct OptionalInteger {
    using type = std::optional<std::int64_t>;
    Result<type> read(const Value& v) const { return as_optional_i64(v); }
    void write(Writer& w, const type& i) const { w.optional_integer(i); }
    PageJson page(const type& i) const { return i ? PageJson(*i) : PageJson(nullptr); }
};

struct OptionalBoolean {
    using type = std::optional<bool>;
    Result<type> read(const Value& v) const { return as_optional_bool(v); }
    void write(Writer& w, const type& b) const {
        if (b)
            w.boolean(*b);
        else
            w.null();
    }
    PageJson page(const type& b) const { return b ? PageJson(*b) : PageJson(nullptr); }
};

// A list of one codec's values; `expected` names the list in a type error ("een lijst van …").
template <class Item>
struct ListOf {
    using type = std::vector<typename Item::type>;
    Item item;
    std::string_view expected;

    Result<type> read(const Value& v) const {
        if (v.kind != Value::Kind::array) return type_error(v, expected);
        type out;
        for (const auto& element : v.items) {
            auto read_item = item.read(element);
            if (!read_item) return std::move(read_item).error();
            out.push_back(std::move(read_item).value());
        }
        return out;
    }
    void write(Writer& w, const type& list) const {
        w.begin_array();
        for (const auto& element : list) item.write(w, element);
        w.end_array();
    }
    PageJson page(const type& list) const {
        auto out = PageJson::array();
        for (const auto& element : list) out.push_back(item.page(element));
        return out;
    }
};

// A list of texts, as most records hold one.
inline constexpr ListOf<Text> text_list{{}, "een lijst van teksten"};

enum class Key {
    required,           // absent: "ontbrekend veld"
    optional,           // absent: the member keeps its default
    left_out_when_none  // optional, and not written while the member holds none
};

template <class Record, class Member, class Codec>
struct FieldSpec {
    std::string_view key;
    Member Record::*member;
    Codec codec;
    Key presence;
};

template <class Record, class Member, class Codec>
constexpr FieldSpec<Record, Member, Codec> member(std::string_view key, Member Record::*m, Codec codec,
                                                  Key presence = Key::optional) {
    return {key, m, codec, presence};
}

// A member whose page object's keys stand in the record's own, in their order, where the member
// stands in the list. It has no key of its own, so a record that holds one can be neither read
// nor written.
template <class Record, class Member, class Codec>
struct SpreadSpec {
    Member Record::*member;
    Codec codec;
};

template <class Record, class Member, class Codec>
constexpr SpreadSpec<Record, Member, Codec> spread(Member Record::*m, Codec codec) {
    return {m, codec};
}

// A record's own check after its members read; it sees the object for the members' positions.
template <class Record>
using RecordCheck = Status (*)(const Record&, const ObjectFields&);

// The record itself, usable as a codec inside another record.
template <class Record, class... Fields>
struct RecordFields {
    using type = Record;
    std::string_view expected;  // the type error's wording, "struct Manifest"
    std::tuple<Fields...> fields;
    RecordCheck<Record> check = nullptr;
    // A server's reply may also come as an array of the members in list order, fewer allowed.
    bool array_form = false;

    Result<Record> read(const Value& v) const {
        Record r{};
        if (array_form && v.kind == Value::Kind::array) {
            if (v.items.size() > sizeof...(Fields))
                return Error("ongeldige lengte " + std::to_string(v.items.size()) + ", verwacht " +
                             std::string(expected) + " met " + std::to_string(sizeof...(Fields)) + " elementen" +
                             at(v.start));
            auto at_position = [&](std::string_view, std::size_t i) {
                return i < v.items.size() ? &v.items[i] : nullptr;
            };
            auto all = read_members(at_position, v, r);
            if (!all) return std::move(all).error();
            return r;
        }
        auto object = ObjectFields::of(v, expected);
        if (!object) return std::move(object).error();
        auto by_key = [&](std::string_view key, std::size_t) { return object->find(key); };
        auto all = read_members(by_key, v, r);
        if (!all) return std::move(all).error();
        if (check) {
            auto checked = check(r, *object);
            if (!checked) return std::move(checked).error();
        }
        return r;
    }

    void write(Writer& w, const Record& r) const {
        w.begin_object();
        std::apply([&](const auto&... f) { (write_member(w, r, f), ...); }, fields);
        w.end_object();
    }

    PageJson page(const Record& r) const {
        auto out = PageJson::object();
        std::apply([&](const auto&... f) { (page_member(out, r, f), ...); }, fields);
        return out;
    }

private:
    // In list order, up to the first failure.
    template <class Lookup>
    Status read_members(const Lookup& lookup, const Value& whole, Record& r) const {
        Status out;
        std::size_t position = 0;
        std::apply([&](const auto&... f) { ((out = read_member(lookup(f.key, position++), whole, r, f), out.ok()) && ...); },
                   fields);
        return out;
    }
    template <class F>
    static Status read_member(const Value* v, const Value& whole, Record& r, const F& f) {
        if (!v) {
            if (f.presence == Key::required) return Error("ontbrekend veld `" + std::string(f.key) + "`" + at(whole.end));
            return {};
        }
        auto decoded = f.codec.read(*v);
        if (!decoded) return std::move(decoded).error();
        r.*(f.member) = std::move(decoded).value();
        return {};
    }
    template <class F>
    static bool left_out(const Record& r, const F& f) {
        if constexpr (requires { (r.*(f.member)).has_value(); })
            return f.presence == Key::left_out_when_none && !(r.*(f.member)).has_value();
        else
            return false;
    }
    template <class F>
    static void write_member(Writer& w, const Record& r, const F& f) {
        if (left_out(r, f)) return;
        w.key(f.key);
        f.codec.write(w, r.*(f.member));
    }
    template <class F>
    static void page_member(PageJson& out, const Record& r, const F& f) {
        if (left_out(r, f)) return;
        out[std::string(f.key)] = f.codec.page(r.*(f.member));
    }
    template <class Member, class Codec>
    static void page_member(PageJson& out, const Record& r, const SpreadSpec<Record, Member, Codec>& f) {
        const PageJson part = f.codec.page(r.*(f.member));
        for (const auto& entry : part.items()) out[entry.key()] = entry.value();
    }
};

template <class Record, class... Fields>
constexpr RecordFields<Record, Fields...> record(std::string_view expected, Fields... fields) {
    return {expected, std::tuple<Fields...>(fields...), nullptr, false};
}

template <class Record, class... Fields>
constexpr RecordFields<Record, Fields...> checked_record(std::string_view expected, RecordCheck<Record> check,
                                                         Fields... fields) {
    return {expected, std::tuple<Fields...>(fields...), check, false};
}

// A server's reply: an object, or an array of the members in list order.
template <class Record, class... Fields>
constexpr RecordFields<Record, Fields...> reply_record(std::string_view expected, Fields... fields) {
    return {expected, std::tuple<Fields...>(fields...), nullptr, true};
}

// The record's whole text: two-space indented (pretty) or compact.
template <class Codec>
std::string text_of(const Codec& codec, const typename Codec::type& value, bool pretty) {
    Writer w(pretty);
    codec.write(w, value);
    return w.text();
}

// Parses one document and reads it with the codec.
template <class Codec>
Result<typename Codec::type> read_text(const Codec& codec, std::string_view text) {
    auto doc = parse(text);
    if (!doc) return std::move(doc).error();
    return codec.read(*doc);
}

}  // namespace tolmare::strict_json

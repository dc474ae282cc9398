#pragma once
// One error type for the whole core: a cause (the system's or a library's own words, or a
// fixed Dutch message) wrapped in Dutch context phrases, outermost last added. Callers that
// must branch on what went wrong test typed markers, never the text.

#include <string>
#include <string_view>
#include <system_error>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace tolmare {

class Error {
public:
    explicit Error(std::string cause) : cause_(std::move(cause)) {}

    // The cause in the system's wording, e.g. "No such file or directory (os error 2)".
    static Error from_errno(int err);
    static Error from_code(std::error_code code);

    // Wraps the error in one more phrase of what the caller was doing.
    Error& context(std::string phrase) & {
        context_.push_back(std::move(phrase));
        return *this;
    }
    Error context(std::string phrase) && { return std::move(context(std::move(phrase))); }

    template <class Marker>
    Error& mark() & {
        markers_.emplace_back(typeid(Marker));
        return *this;
    }
    template <class Marker>
    Error mark() && {
        return std::move(mark<Marker>());
    }
    template <class Marker>
    bool is() const {
        for (const auto& m : markers_)
            if (m == typeid(Marker)) return true;
        return false;
    }

    // The whole chain: every phrase from the outermost inwards, then the cause, joined by ": ".
    std::string full() const;
    // The outermost phrase alone (the cause when there is no phrase).
    const std::string& short_text() const { return context_.empty() ? cause_ : context_.back(); }
    const std::string& cause() const { return cause_; }
    // The operating-system error behind the cause, empty when there is none.
    std::error_code code() const { return code_; }

private:
    std::vector<std::string> context_;  // innermost first
    std::string cause_;
    std::vector<std::type_index> markers_;
    std::error_code code_;
};

// A value or an error. No exceptions cross module boundaries; every fallible operation
// answers one of these.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    Error& error() & { return std::get<1>(v_); }
    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

    // Adds a phrase when this holds an error; a value passes unchanged.
    Result context(std::string phrase) && {
        if (!ok()) error().context(std::move(phrase));
        return std::move(*this);
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    Error& error() & { return std::get<1>(v_); }
    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

    Result context(std::string phrase) && {
        if (!ok()) error().context(std::move(phrase));
        return std::move(*this);
    }

private:
    std::variant<std::monostate, Error> v_;
};

using Status = Result<void>;

}  // namespace tolmare

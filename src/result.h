// A step's outcome: its value, or an error message text.
#pragma once

#include <string>
#include <utility>
#include <variant>

struct Unit {};

struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain value or fail(...)
    // directly.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    // Index 0 holds the value and 1 the Error; value() on a failure, or error() on a success,
    // throws std::bad_variant_access.
    bool ok() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const std::string& error() const { return std::get<1>(state_).text; }

private:
    std::variant<T, Error> state_;
};

using Status = Result<Unit>;

inline Status success() { return Unit{}; }

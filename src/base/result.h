// A step's outcome: its value, or an error message text.
#pragma once

#include <string>
#include <utility>
#include <variant>

struct Unit {};

struct Error {
    std::string text;
    bool from_system = false;  // a system call's failure, `text` the system's own message
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const std::string& error() const { return std::get<1>(state_).text; }
    // Moves the error out, for handing it on unchanged.
    Error take_error() { return std::move(std::get<1>(state_)); }

private:
    std::variant<T, Error> state_;
};

using Status = Result<Unit>;

inline Status success() { return Unit{}; }

// Evaluates a Result; on failure the enclosing function returns its error unchanged, otherwise
// the expression yields the value (moved out). A GNU statement expression, which GCC and clang
// both accept:
//     ReleaseInfo release = TRY(fetch_release_info(server));
#define TRY(expression)                                              \
    ({                                                               \
        auto try_result_ = (expression);                             \
        if (!try_result_.ok()) return try_result_.take_error();      \
        std::move(try_result_.value());                              \
    })

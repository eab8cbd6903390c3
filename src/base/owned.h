// Owners of what the system and the C libraries hand out.
//
// One move-only owner for every resource that the system hands out and takes back with one
// call: a Windows handle, a find handle, a socket, a file descriptor. `Traits` names the raw
// type, its empty value, what counts as valid and how it is released:
//     struct FdTraits {
//         using type = int;
//         static type empty() { return -1; }
//         static bool valid(type fd) { return fd >= 0; }
//         static void release(type fd) { ::close(fd); }
//     };
//     using Fd = Owned<FdTraits>;
#pragma once

#include <utility>

template <class Traits>
class Owned {
public:
    using type = typename Traits::type;

    Owned() = default;
    explicit Owned(type value) : value_(value) {}
    Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Traits::empty())) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(std::exchange(other.value_, Traits::empty()));
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    type get() const { return value_; }
    bool valid() const { return Traits::valid(value_); }
    explicit operator bool() const { return valid(); }

    // Releases what it holds now and takes `value` instead.
    void reset(type value = Traits::empty()) {
        if (Traits::valid(value_)) Traits::release(value_);
        value_ = value;
    }

    // Gives up ownership without releasing.
    type release() { return std::exchange(value_, Traits::empty()); }

private:
    type value_ = Traits::empty();
};

// The deleter of a std::unique_ptr whose object a C library frees with a function of its own:
//     using Ssl = std::unique_ptr<SSL, FreeWith<SSL_free>>;
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* object) const {
        Free(object);
    }
};

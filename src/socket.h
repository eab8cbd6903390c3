// TCP connections with time limits, for the HTTPS client. The system side lives in
// socket_windows.cpp (Winsock) and its host twin socket_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "result.h"

// A connected socket in non-blocking mode, closed when its owner goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(intptr_t handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close_now();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close_now(); }

    intptr_t handle() const { return handle_; }

private:
    void close_now();
    intptr_t handle_ = -1;
};

enum class IoStatus { ok, timeout, failed };

struct IoResult {
    IoStatus status = IoStatus::ok;
    size_t count = 0;       // bytes moved; 0 with ok from a read: the peer closed
    uint32_t os_error = 0;  // with failed: for os_error_text
};

// Resolves the host (a name or an address, IPv6 without brackets) and connects to the first
// of its addresses that answers. timeout_ms bounds the connecting and counts from before the
// name lookup, which itself has no limit: the system's lookup call blocks until it answers.
// Failure texts: "host not found", "timeout: connect", "io: {system text}".
Result<Socket> tcp_connect(const std::string& host, uint16_t port, int timeout_ms);

// Receives at most `max` bytes, waiting up to timeout_ms for the first (0: no wait at all).
IoResult socket_read(Socket& socket, void* buffer, size_t max, int timeout_ms);

// Sends every byte, waiting up to timeout_ms whenever the send buffer is full.
IoResult socket_write(Socket& socket, const void* data, size_t size, int timeout_ms);

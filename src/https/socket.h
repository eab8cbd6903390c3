// TCP connections with time limits, for the HTTPS client. The system side lives in
// socket_windows.cpp (Winsock) and its host twin socket_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/owned.h"
#include "base/result.h"

// A connected socket in non-blocking mode, closed when its owner goes. The system's socket
// is held as an intptr_t, so that this header needs no system header; -1 is no socket on
// both systems (Winsock's INVALID_SOCKET is ~0).
struct SocketTraits {
    using type = intptr_t;
    static type empty() { return -1; }
    static bool valid(type handle) { return handle != -1; }
    static void release(type handle);  // closesocket or close, in the system's socket file
};
using Socket = Owned<SocketTraits>;

// Resolves the host (a name or an address, IPv6 without brackets) and connects to the first
// of its addresses that answers. timeout_ms bounds the connecting and counts from before the
// name lookup, which itself has no limit: the system's lookup call blocks until it answers.
// Failure texts: "host not found", "timeout: connect", or the system's text (os_error).
Result<Socket> tcp_connect(const std::string& host, uint16_t port, int timeout_ms);

// Receives at most `max` bytes, waiting up to timeout_ms for the first; 0 when the peer has
// closed. Failure texts: "timeout: per read", or the system's text (os_error).
Result<size_t> socket_read(Socket& socket, void* buffer, size_t max, int timeout_ms);

// Sends every byte, waiting up to timeout_ms whenever the send buffer is full. Failure texts as
// for socket_read.
Status socket_write(Socket& socket, const void* data, size_t size, int timeout_ms);

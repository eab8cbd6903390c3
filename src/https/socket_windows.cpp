// The socket layer on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "https/socket.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char READ_TIMEOUT[] = "timeout: per read";

// Runs WSAStartup once per process, even with several threads; tcp_connect calls it before
// GetAddrInfoW needs Winsock.
void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

enum class Ready { yes, timeout, error };

// Waits until the socket can be read (or written); a failed connect shows in the error set.
Ready wait_ready(SOCKET s, bool for_write, int timeout_ms) {
    // The socket sits in both sets. For a write wait it goes in the write set, and a connect that
    // fails shows up in the error set instead. Either way select counts it and Ready::yes results,
    // so the caller reads SO_ERROR to tell the two apart.
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // Milliseconds split into seconds and microseconds; 2500 gives {2, 500000}.
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // Winsock ignores select's first argument, so 0 is passed.
    int n = ::select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, &failed, &limit);
    if (n == 0) return Ready::timeout;
    if (n == SOCKET_ERROR) return Ready::error;
    return Ready::yes;
}

// Clamped at 0 so that a passed deadline makes select poll without waiting instead of getting a
// negative time.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The code of the Winsock call that just failed.
uint32_t winsock_error() { return static_cast<uint32_t>(WSAGetLastError()); }

}  // namespace

void SocketTraits::release(intptr_t handle) { ::closesocket(static_cast<SOCKET>(handle)); }

Result<Socket> tcp_connect(const std::string& host, uint16_t port, int timeout_ms) {
    start_winsock();
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::wstring wide_host = to_wide(host);
    std::wstring service = std::to_wstring(port);
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfoW* raw = nullptr;
    int resolved = ::GetAddrInfoW(wide_host.c_str(), service.c_str(), &hints, &raw);
    std::unique_ptr<addrinfoW, FreeWith<FreeAddrInfoW>> list(raw);
    // Only these two resolver codes are reported as system errors; every other failure becomes
    // "host not found".
    if (resolved == WSA_NOT_ENOUGH_MEMORY || resolved == WSANOTINITIALISED) {
        return os_error(static_cast<uint32_t>(resolved));
    }
    if (resolved != 0 || raw == nullptr) return fail("host not found");

    uint32_t error = WSAECONNREFUSED;
    for (addrinfoW* a = raw; a != nullptr; a = a->ai_next) {
        // Not inherited: the program later starts child processes that inherit handles.
        SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            error = winsock_error();
            continue;
        }
        // Owned from here, so a failed ioctlsocket or connect closes the socket when the loop
        // moves on.
        Socket socket(static_cast<intptr_t>(s));
        u_long non_blocking = 1;
        // Non-blocking mode makes connect return at once with WSAEWOULDBLOCK, so the wait below
        // can respect the deadline.
        if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
            error = winsock_error();
            continue;
        }
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) return socket;
        // On Winsock, WSAEWOULDBLOCK is the code for a connect that is still in progress; any
        // other code moves on to the next address.
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            error = winsock_error();
            continue;
        }
        Ready ready = wait_ready(s, true, remaining_ms(deadline));
        // A timeout ends the whole connect; later addresses are not tried.
        if (ready == Ready::timeout) return fail("timeout: connect");
        // A failed select skips this address and tries the next one.
        if (ready == Ready::error) {
            error = winsock_error();
            continue;
        }
        int so_error = 0;
        int length = sizeof so_error;
        // SO_ERROR tells a finished connect (0) from one that failed and was flagged in the error
        // set.
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length) != 0) {
            so_error = WSAGetLastError();
        }
        if (so_error == 0) return socket;
        error = static_cast<uint32_t>(so_error);
        // After a failed address, a deadline already past gives a timeout instead of an attempt at
        // the next address.
        if (remaining_ms(deadline) == 0) return fail("timeout: connect");
    }
    return os_error(error);
}

Result<size_t> socket_read(Socket& socket, void* buffer, size_t max, int timeout_ms) {
    auto s = static_cast<SOCKET>(socket.get());
    // recv takes an int length, so a larger max is cut to 0x40000000. The result still never
    // exceeds max.
    int ask = max > 0x40000000 ? 0x40000000 : static_cast<int>(max);
    while (true) {
        int n = ::recv(s, static_cast<char*>(buffer), ask, 0);
        if (n >= 0) return static_cast<size_t>(n);
        // Any code other than WSAEWOULDBLOCK is a real failure. Each wait gets the full
        // timeout_ms.
        if (WSAGetLastError() != WSAEWOULDBLOCK) return os_error(winsock_error());
        Ready ready = wait_ready(s, false, timeout_ms);
        if (ready == Ready::timeout) return fail(READ_TIMEOUT);
        if (ready == Ready::error) return os_error(winsock_error());
    }
}

Status socket_write(Socket& socket, const void* data, size_t size, int timeout_ms) {
    auto s = static_cast<SOCKET>(socket.get());
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size) {
        size_t left = size - sent;
        // send takes an int length, so each call sends at most 0x40000000 bytes and the loop
        // continues with what is left.
        int ask = left > 0x40000000 ? 0x40000000 : static_cast<int>(left);
        int n = ::send(s, p + sent, ask, 0);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) return os_error(winsock_error());
        Ready ready = wait_ready(s, true, timeout_ms);
        if (ready == Ready::timeout) return fail(READ_TIMEOUT);
        if (ready == Ready::error) return os_error(winsock_error());
    }
    return success();
}

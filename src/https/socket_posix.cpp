// Host twin of the socket layer.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "https/socket.h"
#include "platform/os_error.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char READ_TIMEOUT[] = "timeout: per read";

// Waits until the socket is ready; false when the time ran out.
bool wait_ready(int fd, short events, int timeout_ms, int& error) {
    // revents starts at 0 and is never read. Only poll's count is checked, so an error or hang-up
    // condition also counts as ready, and the caller's next recv, send or SO_ERROR read reports
    // it.
    pollfd p{fd, events, 0};
    while (true) {
        int n = ::poll(&p, 1, timeout_ms);
        if (n > 0) return true;
        if (n == 0) return false;
        // An interrupted poll (EINTR) is retried. Any other failure stores errno in error and
        // returns true, so callers must check error before treating the socket as ready.
        if (errno != EINTR) {
            error = errno;
            return true;
        }
    }
}

// Clamped at 0 so that a deadline already past makes poll return at once; a negative timeout would
// make poll wait without limit.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

void SocketTraits::release(intptr_t handle) { ::close(static_cast<int>(handle)); }

Result<Socket> tcp_connect(const std::string& host, uint16_t port, int timeout_ms) {
    // The deadline is taken before getaddrinfo, so lookup time uses up timeout_ms. For example,
    // 5000 ms with a 1200 ms lookup leaves 3800 ms for connecting.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw = nullptr;
    std::string service = std::to_string(port);
    int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
    // From here list owns the result, so every return below frees it.
    std::unique_ptr<addrinfo, FreeWith<freeaddrinfo>> list(raw);
    // EAI_SYSTEM means the real reason is in errno, so it is reported as a system error rather
    // than as "host not found".
    if (resolved == EAI_SYSTEM) return last_os_error();
    if (resolved != 0 || raw == nullptr) return fail("host not found");

    int last_error = ECONNREFUSED;
    for (addrinfo* a = raw; a != nullptr; a = a->ai_next) {
        // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, so the wait can be
        // bounded. SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        // Owned from this point, so each continue or early return closes the descriptor.
        Socket socket(fd);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return socket;
        if (errno != EINPROGRESS) {
            last_error = errno;
            continue;
        }
        int error = 0;
        // Running out of time returns at once; addresses later in the list are not tried.
        if (!wait_ready(fd, POLLOUT, remaining_ms(deadline), error)) return fail("timeout: connect");
        if (error == 0) {
            socklen_t length = sizeof error;
            // Once the socket is writable, SO_ERROR holds the outcome of the connect: 0 means it
            // succeeded.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
        if (error == 0) return socket;
        last_error = error;
        // After a failed address, a deadline that has already passed gives a timeout instead of an
        // attempt at the next address.
        if (remaining_ms(deadline) == 0) return fail("timeout: connect");
    }
    return os_error(static_cast<uint32_t>(last_error));
}

Result<size_t> socket_read(Socket& socket, void* buffer, size_t max, int timeout_ms) {
    int fd = static_cast<int>(socket.get());
    while (true) {
        // Tries the read first and waits only when nothing is buffered. Each wait gets the full
        // timeout_ms, so the limit applies to each wait, not to the whole call.
        ssize_t n = ::recv(fd, buffer, max, 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return last_os_error();
        int error = 0;
        if (!wait_ready(fd, POLLIN, timeout_ms, error)) return fail(READ_TIMEOUT);
        if (error != 0) return os_error(static_cast<uint32_t>(error));
    }
}

Status socket_write(Socket& socket, const void* data, size_t size, int timeout_ms) {
    int fd = static_cast<int>(socket.get());
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(fd, p + sent, size - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return last_os_error();
        int error = 0;
        if (!wait_ready(fd, POLLOUT, timeout_ms, error)) return fail(READ_TIMEOUT);
        if (error != 0) return os_error(static_cast<uint32_t>(error));
    }
    return success();
}

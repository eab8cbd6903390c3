// A byte stream to a server for the HTTPS client: a TCP connection, optionally a tunnel through
// a proxy, and TLS with the server on top. Timeouts: connecting is bounded as a whole, every
// later wait for the socket separately.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"
#include "https/url.h"

struct ssl_ctx_st;

// Why a read or write stopped short.
enum class StreamFailure {
    none,
    timeout,  // a wait for the socket ran out
    os,       // the system reported an error; `text` is its text
    closed,   // the peer closed the connection where more was due
    tls,      // the TLS layer failed; `text` is its reason
};

struct StreamError {
    StreamFailure kind = StreamFailure::none;
    std::string text;
};

// The text of a failure while the request is made ("io: ...", "tls: ...").
std::string request_error_text(const StreamError& error);

// The text of a failure while the body is read (the system's text stands alone).
std::string body_error_text(const StreamError& error);

// Prepares OpenSSL once per process without reading any configuration file, module or
// certificate store from the disk or the environment.
void tls_library_init();

struct TlsContextFree {
    void operator()(ssl_ctx_st* context) const;
};
using TlsContext = std::unique_ptr<ssl_ctx_st, TlsContextFree>;

// The client's TLS settings: TLS 1.2 and 1.3, the fixed cipher suites and groups, no session
// reuse, and the built-in roots as the only trust anchors.
Result<TlsContext> make_tls_context();

struct Connection;
struct ConnectionFree {
    void operator()(Connection* connection) const;
};
using ConnectionPtr = std::unique_ptr<Connection, ConnectionFree>;

// Connects to the target's host and port (through the proxy when one is given), then runs the
// TLS handshake and checks the server's certificate and name. Failure texts are the request
// texts ("host not found", "timeout: connect", "CONNECT proxy failed: ...", "tls: ...").
Result<ConnectionPtr> open_connection(const Url& target, const Url* proxy, ssl_ctx_st* context,
                                      int connect_timeout_ms, int read_timeout_ms);

// Writes all the bytes over TLS.
StreamError connection_write(Connection& connection, std::string_view bytes);

// Reads up to `max` decrypted bytes, waiting for the first; more is taken only while it is
// already at hand. Returns the count (0: the server closed the stream) or sets `error`.
size_t connection_read(Connection& connection, uint8_t* buffer, size_t max, StreamError& error);

// A byte stream to a server for the HTTPS client: a TCP connection, optionally a tunnel through
// a proxy, and TLS with the server on top. Timeouts: connecting is bounded as a whole, every
// later wait for the socket separately.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/owned.h"
#include "base/result.h"
#include "https/url.h"

struct ssl_ctx_st;

// Prepares OpenSSL once per process without reading any configuration file, module or
// certificate store from the disk or the environment.
void tls_library_init();

void free_tls_context(ssl_ctx_st* context);
using TlsContext = std::unique_ptr<ssl_ctx_st, FreeWith<free_tls_context>>;

// The client's TLS settings: TLS 1.2 and 1.3, the fixed cipher suites and groups, no session
// reuse, and the built-in roots as the only trust anchors.
Result<TlsContext> make_tls_context();

struct Connection;
// Closes the socket (without a TLS close_notify) and frees the connection.
void close_connection(Connection* connection);
using ConnectionPtr = std::unique_ptr<Connection, FreeWith<close_connection>>;

// Connects to the target's host and port (through the proxy when one is given), then runs the
// TLS handshake and checks the server's certificate and name. Failure texts: "host not found",
// "timeout: connect", "timeout: per read", "CONNECT proxy failed: ...", "tls: ...", or a
// system's text (an Error from_system).
Result<ConnectionPtr> open_connection(const Url& target, const Url* proxy, ssl_ctx_st* context,
                                      int connect_timeout_ms, int read_timeout_ms);

// Writes all the bytes over TLS. Failure texts: "timeout: per read", "tls: ...", or a system's
// text (an Error from_system).
Status connection_write(Connection& connection, std::string_view bytes);

// Reads up to `max` decrypted bytes, waiting for the first; more is taken only while it is
// already at hand. The count, 0 when the server has closed the stream. Failure texts as for
// connection_write. A failure met after some bytes were read is reported by the next call.
Result<size_t> connection_read(Connection& connection, uint8_t* buffer, size_t max);

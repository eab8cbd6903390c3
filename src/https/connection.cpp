#include "https/connection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "https/http_wire.h"
#include "https/socket.h"
#include "https/root_store.h"

namespace {

// TLS 1.3 suites, then the TLS 1.2 ones, each in the order offered.
constexpr char TLS13_SUITES[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr char TLS12_SUITES[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char GROUPS[] = "X25519:P-256:P-384";

// What one receive from the socket may take. OpenSSL reads a record's header and then its
// body, each an exact count; the link serves both from this buffer, so that one system call
// brings in many records. Each receive is dearer on Windows than the copy out of the buffer,
// and dearer still under Wine, where it takes round trips to the server process.
constexpr size_t SOCKET_READ = 262144;

using SslPtr = std::unique_ptr<SSL, FreeWith<SSL_free>>;

// What a read beneath or through a TLS session got: a count of bytes (0 at the end of the
// stream), or nothing yet, when nothing is at hand and waiting is not allowed.
using Got = std::optional<size_t>;

}  // namespace

// One level below a TLS session: the socket, or the TLS session with an https proxy.
struct Link {
    Connection* connection = nullptr;
    SSL* below = nullptr;  // null: the socket itself
    std::string pending;   // bytes that came in behind the proxy's reply, read first
    size_t pending_pos = 0;
    std::unique_ptr<uint8_t[]> received;  // of the socket: what the last receive brought
    size_t received_pos = 0;
    size_t received_end = 0;
};

struct Connection {
    Socket socket;
    int read_timeout_ms = 0;
    bool may_wait = true;  // false while taking only what has already arrived
    Link socket_link;
    Link proxy_link;
    SslPtr proxy_tls;
    SslPtr tls;
    // What failed beneath a TLS session during the current call. The BIO callbacks that meet
    // it can only return -1 to OpenSSL, so it waits here for the caller.
    std::optional<Error> lower;
    std::optional<Error> deferred;  // a failure met after a read had already got bytes
};

namespace {

// The reason of the earliest queued OpenSSL error; for a failed certificate check, also why
// the chain was refused.
std::string tls_reason(SSL* ssl) {
    unsigned long code = ERR_get_error();
    std::string reason;
    if (code == 0) {
        reason = "handshake failed";
    } else if (const char* text = ERR_reason_error_string(code)) {
        reason = text;
    } else {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        reason = buffer;
    }
    if (ssl != nullptr && ERR_GET_LIB(code) == ERR_LIB_SSL &&
        ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) reason += std::string(": ") + X509_verify_cert_error_string(verify);
    }
    ERR_clear_error();
    return reason;
}

Error tls_failure(SSL* ssl) { return fail("tls: " + tls_reason(ssl)); }

// The failure that a BIO callback met during the OpenSSL call that just returned, if any.
std::optional<Error> take_lower(Connection& c) { return std::exchange(c.lower, std::nullopt); }

Result<Got> tls_read(Connection& c, SSL* ssl, void* out, size_t size);
Status tls_write(Connection& c, SSL* ssl, const void* data, size_t size);

// Reads from the level below a TLS session.
Result<Got> link_read(Link& link, uint8_t* out, size_t size) {
    Connection& c = *link.connection;
    if (link.pending_pos < link.pending.size()) {
        size_t n = std::min(size, link.pending.size() - link.pending_pos);
        std::memcpy(out, link.pending.data() + link.pending_pos, n);
        link.pending_pos += n;
        return Got(n);
    }
    if (link.below != nullptr) return tls_read(c, link.below, out, size);
    if (link.received_pos == link.received_end) {
        if (!c.may_wait) return Got();
        if (!link.received) link.received.reset(new uint8_t[SOCKET_READ]);
        size_t n = TRY(socket_read(c.socket, link.received.get(), SOCKET_READ, c.read_timeout_ms));
        if (n == 0) return Got(0);
        link.received_pos = 0;
        link.received_end = n;
    }
    size_t n = std::min(size, link.received_end - link.received_pos);
    std::memcpy(out, link.received.get() + link.received_pos, n);
    link.received_pos += n;
    return Got(n);
}

// Writes every byte to the level below a TLS session. A full send buffer is waited for as
// long as a read would be.
Status link_write(Link& link, const void* data, size_t size) {
    Connection& c = *link.connection;
    if (link.below != nullptr) return tls_write(c, link.below, data, size);
    return socket_write(c.socket, data, size, c.read_timeout_ms);
}

Result<Got> tls_read(Connection& c, SSL* ssl, void* out, size_t size) {
    while (true) {
        ERR_clear_error();
        int n = SSL_read(ssl, out, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (n > 0) return Got(static_cast<size_t>(n));
        int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_ZERO_RETURN) return Got(0);
        if (std::optional<Error> lower = take_lower(c)) return std::move(*lower);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // Handshake messages after the handshake (new session tickets, key updates)
            // end a read without data; a read that may wait tries again.
            if (c.may_wait) continue;
            return Got();
        }
        // The stream beneath ended without a close_notify. The link's BIO answers no
        // end-of-file query, so OpenSSL reports this as a system error with nothing queued
        // (whatever SSL_OP_IGNORE_UNEXPECTED_EOF says); the framing of the reply decides
        // whether that end cut the body short.
        if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return Got(0);
        return tls_failure(ssl);
    }
}

Status tls_write(Connection& c, SSL* ssl, const void* data, size_t size) {
    ERR_clear_error();
    int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (n > 0 && static_cast<size_t>(n) == size) return success();
    if (std::optional<Error> lower = take_lower(c)) return std::move(*lower);
    return tls_failure(ssl);
}

// The BIO under a TLS session. OpenSSL fixes these signatures: a count, or -1 for a failure
// (kept in Connection::lower) or for "try again" (with the retry flag).
int link_bio_read(BIO* bio, char* out, int size) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    Result<Got> got = link_read(*link, reinterpret_cast<uint8_t*>(out), static_cast<size_t>(size));
    if (!got.ok()) {
        link->connection->lower = got.take_error();
        return -1;
    }
    if (!got.value()) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(*got.value());
}

int link_bio_write(BIO* bio, const char* data, int size) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    Status written = link_write(*link, data, static_cast<size_t>(size));
    if (!written.ok()) {
        link->connection->lower = written.take_error();
        return -1;
    }
    return size;
}

long link_bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int link_bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* link_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "setup link");
        BIO_meth_set_read(m, link_bio_read);
        BIO_meth_set_write(m, link_bio_write);
        BIO_meth_set_ctrl(m, link_bio_ctrl);
        BIO_meth_set_create(m, link_bio_create);
        return m;
    }();
    return method;
}

// Runs the TLS handshake with `peer` over the link and checks its certificate for the URL's
// host: its name (subject alternative names only, no partial wildcards) or its IP address.
Result<SslPtr> start_tls(Connection& c, SSL_CTX* context, Link& link, const Url& peer) {
    ERR_clear_error();
    SslPtr ssl(SSL_new(context));
    if (!ssl) return tls_failure(nullptr);
    BIO* bio = BIO_new(link_method());
    if (bio == nullptr) return tls_failure(nullptr);
    BIO_set_data(bio, &link);
    SSL_set_bio(ssl.get(), bio, bio);  // the session owns the BIO from here on
    std::string host = bare_host(peer);
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    bool named;
    if (host_is_ip_address(peer)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1;
    } else {
        named = SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1 && SSL_set1_host(ssl.get(), host.c_str()) == 1;
    }
    if (!named) return tls_failure(nullptr);

    c.lower.reset();
    c.may_wait = true;
    ERR_clear_error();
    int result = SSL_connect(ssl.get());
    if (result == 1) return ssl;
    if (std::optional<Error> lower = take_lower(c)) return std::move(*lower);
    int error = SSL_get_error(ssl.get(), result);
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return fail("tls: unexpected eof while reading");
    return tls_failure(ssl.get());
}

// Asks the proxy for a tunnel to the target; on success the link carries the tunnel.
Status open_tunnel(Connection& c, Link& link, const Url& target, const Url& proxy) {
    const char* no_answer = "CONNECT proxy failed: proxy server did not respond";
    std::string request = connect_head(target, proxy);
    c.may_wait = true;
    TRY(link_write(link, request.data(), request.size()));
    std::string reply;
    uint8_t buffer[4096];
    while (true) {
        if (size_t length = find_head_end(reply, 0)) {
            Result<ResponseHead> head = parse_response_head(std::string_view(reply).substr(0, length));
            if (!head.ok()) return fail(no_answer);
            int status = head.value().status;
            if (status != 200) {
                return fail("CONNECT proxy failed: proxy server responded " + std::to_string(status) + "/" +
                            std::to_string(status));
            }
            link.pending = reply.substr(length);
            return success();
        }
        if (reply.size() > MAX_HEAD_SIZE) return fail(no_answer);
        size_t want = std::min(sizeof buffer, MAX_HEAD_SIZE + 1 - reply.size());
        Got got = TRY(link_read(link, buffer, want));
        if (got == size_t{0}) return fail(no_answer);
        if (got) reply.append(reinterpret_cast<const char*>(buffer), *got);
    }
}

}  // namespace

void tls_library_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS |
                             OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
    });
}

void free_tls_context(ssl_ctx_st* context) { SSL_CTX_free(context); }

Result<TlsContext> make_tls_context() {
    tls_library_init();
    ERR_clear_error();
    TlsContext context(SSL_CTX_new(TLS_client_method()));
    if (!context) return tls_failure(nullptr);
    SSL_CTX* c = context.get();
    bool ok = SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) == 1 &&
              SSL_CTX_set_ciphersuites(c, TLS13_SUITES) == 1 && SSL_CTX_set_cipher_list(c, TLS12_SUITES) == 1 &&
              SSL_CTX_set1_groups_list(c, GROUPS) == 1;
    if (!ok) return tls_failure(nullptr);
    SSL_CTX_set_security_level(c, 2);
    // No session is kept or offered again: every request starts a full handshake.
    SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    // The link reads ahead for OpenSSL (SOCKET_READ); OpenSSL's own read-ahead would move
    // the rest of its buffer forward at every record.
    SSL_CTX_set_read_ahead(c, 0);
    // The built-in roots are the only trust anchors; nothing is looked up on the disk.
    X509_STORE* store = new_root_store();
    if (store == nullptr) return fail("tls: no trusted root certificates");
    SSL_CTX_set_cert_store(c, store);  // the context owns the store from here on
    return context;
}

void close_connection(Connection* connection) { delete connection; }

Result<ConnectionPtr> open_connection(const Url& target, const Url* proxy, ssl_ctx_st* context,
                                      int connect_timeout_ms, int read_timeout_ms) {
    ConnectionPtr c(new Connection);
    c->read_timeout_ms = read_timeout_ms;
    c->socket_link.connection = c.get();
    c->proxy_link.connection = c.get();
    const Url& first_hop = proxy != nullptr ? *proxy : target;
    c->socket = TRY(tcp_connect(bare_host(first_hop), effective_port(first_hop), connect_timeout_ms));

    Link* link = &c->socket_link;
    if (proxy != nullptr) {
        if (proxy->scheme == "https") {
            c->proxy_tls = TRY(start_tls(*c, context, c->socket_link, *proxy));
            c->proxy_link.below = c->proxy_tls.get();
            link = &c->proxy_link;
        }
        TRY(open_tunnel(*c, *link, target, *proxy));
    }
    c->tls = TRY(start_tls(*c, context, *link, target));
    return c;
}

Status connection_write(Connection& c, std::string_view bytes) {
    c.may_wait = true;
    return tls_write(c, c.tls.get(), bytes.data(), bytes.size());
}

Result<size_t> connection_read(Connection& c, uint8_t* buffer, size_t max) {
    if (c.deferred) return *c.deferred;
    c.may_wait = true;
    size_t total = *TRY(tls_read(c, c.tls.get(), buffer, max));  // a read that may wait gets a count
    if (total == 0) return total;
    // Records that have already arrived are decrypted in the same call, until OpenSSL wants
    // bytes that the link does not hold yet.
    c.may_wait = false;
    while (total < max) {
        Result<Got> more = tls_read(c, c.tls.get(), buffer + total, max - total);
        if (!more.ok()) {
            c.deferred = more.take_error();
            break;
        }
        if (!more.value() || *more.value() == 0) break;
        total += *more.value();
    }
    c.may_wait = true;
    return total;
}

#include "https/connection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "https/http_wire.h"
#include "platform/os_error.h"
#include "https/socket.h"
#include "https/tls_roots.h"

namespace {

// TLS 1.3 suites, then the TLS 1.2 ones, each in the order offered.
constexpr char TLS13_SUITES[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr char TLS12_SUITES[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char GROUPS[] = "X25519:P-256:P-384";

// OpenSSL's own read buffer: large enough that one receive can take several records.
constexpr size_t TLS_READ_BUFFER = 65536;

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

}  // namespace

// One level below a TLS session: the socket, or the TLS session with an https proxy.
struct Link {
    Connection* connection = nullptr;
    SSL* below = nullptr;  // null: the socket itself
    std::string pending;   // bytes that came in behind the proxy's reply, read first
    size_t pending_pos = 0;
};

struct Connection {
    Socket socket;
    int read_timeout_ms = 0;
    bool may_wait = true;  // false while taking only what has already arrived
    Link socket_link;
    Link proxy_link;
    SslPtr proxy_tls;
    SslPtr tls;
    StreamError lower;     // what failed beneath the TLS layer during the current call
    StreamError deferred;  // a failure met after a read had already got bytes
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

int ssl_read_layer(Connection& c, SSL* ssl, void* out, size_t size);
bool ssl_write_layer(Connection& c, SSL* ssl, const void* data, size_t size);

// Reads from the level below a TLS session: > 0 bytes, 0 at the end of the stream, -1 on a
// failure (in c.lower), -2 when nothing has arrived and waiting is not allowed.
int link_read(Link& link, uint8_t* out, size_t size) {
    Connection& c = *link.connection;
    if (link.pending_pos < link.pending.size()) {
        size_t n = std::min(size, link.pending.size() - link.pending_pos);
        std::memcpy(out, link.pending.data() + link.pending_pos, n);
        link.pending_pos += n;
        return static_cast<int>(n);
    }
    if (link.below != nullptr) return ssl_read_layer(c, link.below, out, size);
    IoResult r = socket_read(c.socket, out, size, c.may_wait ? c.read_timeout_ms : 0);
    if (r.status == IoStatus::ok) return static_cast<int>(r.count);
    if (r.status == IoStatus::timeout) {
        if (!c.may_wait) return -2;
        c.lower = {StreamFailure::timeout, {}};
        return -1;
    }
    c.lower = {StreamFailure::os, os_error_text(r.os_error)};
    return -1;
}

// Writes every byte to the level below a TLS session; false with c.lower set on a failure.
// A full send buffer is waited for as long as a read would be.
bool link_write(Link& link, const void* data, size_t size) {
    Connection& c = *link.connection;
    if (link.below != nullptr) return ssl_write_layer(c, link.below, data, size);
    IoResult r = socket_write(c.socket, data, size, c.read_timeout_ms);
    if (r.status == IoStatus::ok) return true;
    if (r.status == IoStatus::timeout) {
        c.lower = {StreamFailure::timeout, {}};
    } else {
        c.lower = {StreamFailure::os, os_error_text(r.os_error)};
    }
    return false;
}

int ssl_read_layer(Connection& c, SSL* ssl, void* out, size_t size) {
    ERR_clear_error();
    int n = SSL_read(ssl, out, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (n > 0) return n;
    int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (c.lower.kind != StreamFailure::none) return -1;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return -2;
    // The stream beneath ended without a close_notify. The link's BIO answers no end-of-file
    // query, so OpenSSL reports this as a system error with nothing queued (whatever
    // SSL_OP_IGNORE_UNEXPECTED_EOF says); the framing of the reply decides whether that end
    // cut the body short.
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
    c.lower = {StreamFailure::tls, tls_reason(ssl)};
    return -1;
}

bool ssl_write_layer(Connection& c, SSL* ssl, const void* data, size_t size) {
    ERR_clear_error();
    int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (n > 0 && static_cast<size_t>(n) == size) return true;
    if (c.lower.kind == StreamFailure::none) c.lower = {StreamFailure::tls, tls_reason(ssl)};
    return false;
}

int link_bio_read(BIO* bio, char* out, int size) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    int n = link_read(*link, reinterpret_cast<uint8_t*>(out), static_cast<size_t>(size));
    if (n == -2) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return n;
}

int link_bio_write(BIO* bio, const char* data, int size) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    return link_write(*link, data, static_cast<size_t>(size)) ? size : -1;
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
    BIO* bio = ssl ? BIO_new(link_method()) : nullptr;
    if (!bio) return fail("tls: " + tls_reason(nullptr));
    BIO_set_data(bio, &link);
    SSL_set_bio(ssl.get(), bio, bio);
    std::string host = bare_host(peer);
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    bool named;
    if (host_is_ip_address(peer)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1;
    } else {
        named = SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1 && SSL_set1_host(ssl.get(), host.c_str()) == 1;
    }
    if (!named) return fail("tls: " + tls_reason(nullptr));

    c.lower = {};
    c.may_wait = true;
    ERR_clear_error();
    int result = SSL_connect(ssl.get());
    if (result == 1) return ssl;
    if (c.lower.kind != StreamFailure::none) return fail(request_error_text(c.lower));
    int error = SSL_get_error(ssl.get(), result);
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return fail("tls: unexpected eof while reading");
    return fail("tls: " + tls_reason(ssl.get()));
}

// Asks the proxy for a tunnel to the target; on success the link carries the tunnel.
Status open_tunnel(Connection& c, Link& link, const Url& target, const Url& proxy) {
    std::string request = connect_head(target, proxy);
    c.lower = {};
    c.may_wait = true;
    if (!link_write(link, request.data(), request.size())) return fail(request_error_text(c.lower));
    std::string reply;
    uint8_t buffer[4096];
    while (true) {
        HeadParse parse = parse_response_head(reply);
        if (parse.state == HeadState::complete) {
            int status = parse.head.status;
            if (status != 200) {
                return fail("CONNECT proxy failed: proxy server responded " + std::to_string(status) + "/" +
                            std::to_string(status));
            }
            link.pending = reply.substr(parse.length);
            return success();
        }
        if (parse.state == HeadState::failed || reply.size() > MAX_HEAD_SIZE) {
            return fail("CONNECT proxy failed: proxy server did not respond");
        }
        size_t want = std::min(sizeof buffer, MAX_HEAD_SIZE + 1 - reply.size());
        c.lower = {};
        int n = link_read(link, buffer, want);
        if (n == 0) return fail("CONNECT proxy failed: proxy server did not respond");
        if (n < 0) return fail(request_error_text(c.lower));
        reply.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
}

bool load_roots(X509_STORE* store) {
    BIO* bio = BIO_new_mem_buf(TLS_ROOTS_PEM, static_cast<int>(TLS_ROOTS_PEM_SIZE));
    if (bio == nullptr) return false;
    int loaded = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++loaded;
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the text reads as "no start line"
    return loaded > 0;
}

}  // namespace

std::string request_error_text(const StreamError& error) {
    switch (error.kind) {
    case StreamFailure::timeout: return "timeout: per read";
    case StreamFailure::os: return "io: " + error.text;
    case StreamFailure::closed: return "Peer disconnected";
    case StreamFailure::tls: return "tls: " + error.text;
    case StreamFailure::none: break;
    }
    return {};
}

std::string body_error_text(const StreamError& error) {
    if (error.kind == StreamFailure::os) return error.text;
    return request_error_text(error);
}

void tls_library_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS |
                             OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
    });
}

void TlsContextFree::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

Result<TlsContext> make_tls_context() {
    tls_library_init();
    ERR_clear_error();
    TlsContext context(SSL_CTX_new(TLS_client_method()));
    if (!context) return fail("tls: " + tls_reason(nullptr));
    SSL_CTX* c = context.get();
    bool ok = SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) == 1 &&
              SSL_CTX_set_ciphersuites(c, TLS13_SUITES) == 1 && SSL_CTX_set_cipher_list(c, TLS12_SUITES) == 1 &&
              SSL_CTX_set1_groups_list(c, GROUPS) == 1;
    if (!ok) return fail("tls: " + tls_reason(nullptr));
    SSL_CTX_set_security_level(c, 2);
    // No session is kept or offered again: every request starts a full handshake.
    SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_read_ahead(c, 1);
    SSL_CTX_set_default_read_buffer_len(c, TLS_READ_BUFFER);
    // The built-in roots are the only trust anchors; nothing is looked up on the disk.
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr || !load_roots(store)) {
        X509_STORE_free(store);
        return fail("tls: no trusted root certificates");
    }
    SSL_CTX_set_cert_store(c, store);
    return context;
}

void ConnectionFree::operator()(Connection* connection) const { delete connection; }

Result<ConnectionPtr> open_connection(const Url& target, const Url* proxy, ssl_ctx_st* context,
                                      int connect_timeout_ms, int read_timeout_ms) {
    ConnectionPtr c(new Connection);
    c->read_timeout_ms = read_timeout_ms;
    c->socket_link.connection = c.get();
    c->proxy_link.connection = c.get();
    const Url& first_hop = proxy != nullptr ? *proxy : target;
    Result<Socket> socket = tcp_connect(bare_host(first_hop), effective_port(first_hop), connect_timeout_ms);
    if (!socket.ok()) return fail(socket.error());
    c->socket = std::move(socket.value());

    Link* link = &c->socket_link;
    if (proxy != nullptr) {
        if (proxy->scheme == "https") {
            Result<SslPtr> outer = start_tls(*c, context, c->socket_link, *proxy);
            if (!outer.ok()) return fail(outer.error());
            c->proxy_tls = std::move(outer.value());
            c->proxy_link.below = c->proxy_tls.get();
            link = &c->proxy_link;
        }
        Status tunnel = open_tunnel(*c, *link, target, *proxy);
        if (!tunnel.ok()) return fail(tunnel.error());
    }
    Result<SslPtr> tls = start_tls(*c, context, *link, target);
    if (!tls.ok()) return fail(tls.error());
    c->tls = std::move(tls.value());
    return c;
}

StreamError connection_write(Connection& c, std::string_view bytes) {
    c.lower = {};
    c.may_wait = true;
    if (ssl_write_layer(c, c.tls.get(), bytes.data(), bytes.size())) return {};
    return c.lower;
}

size_t connection_read(Connection& c, uint8_t* buffer, size_t max, StreamError& error) {
    if (c.deferred.kind != StreamFailure::none) {
        error = c.deferred;
        return 0;
    }
    c.may_wait = true;
    int n;
    do {
        c.lower = {};
        n = ssl_read_layer(c, c.tls.get(), buffer, max);
    } while (n == -2);
    if (n < 0) {
        error = c.lower;
        return 0;
    }
    size_t total = static_cast<size_t>(n);
    if (total == 0) return 0;
    // Records that have already arrived are decrypted in the same call.
    c.may_wait = false;
    while (total < max && SSL_has_pending(c.tls.get()) == 1) {
        c.lower = {};
        int more = ssl_read_layer(c, c.tls.get(), buffer + total, max - total);
        if (more > 0) {
            total += static_cast<size_t>(more);
            continue;
        }
        if (more == -1) c.deferred = c.lower;
        break;
    }
    c.may_wait = true;
    return total;
}

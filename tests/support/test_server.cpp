#include "test_server.h"

#include "base/owned.h"
#include "deflate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "https/connection.h"

namespace {

// Throws rather than returning "" so a missing CA file fails the test loudly instead of producing
// an empty certificate.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ca_dir() { return TEST_CA_DIR; }

// Returns a certificate the caller must free, or null when the PEM holds none. The BIO only reads
// `pem` in place, so `pem` must outlive it.
X509* cert_from_pem(const std::string& pem) {
    std::unique_ptr<BIO, FreeWith<BIO_free>> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
}

EVP_PKEY* key_from_pem(const std::string& pem) {
    std::unique_ptr<BIO, FreeWith<BIO_free>> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
}

// Copies whatever a memory BIO holds, such as the PEM that PEM_write_bio_* put there.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

// The context names both issuer and subject, so values that refer to either can be filled in.
// X509_add_ext stores its own copy, which is why `ext` is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) throw std::runtime_error("bad extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// ClientHello callback: it runs inside each handshake before the server picks anything and stores
// a snapshot of the client's offer on the TestServer passed as `arg`. A later handshake overwrites
// the earlier one.
int record_client_hello(SSL* ssl, int*, void* arg) {
    ClientHelloSeen seen;
    const unsigned char* ciphers = nullptr;
    size_t length = SSL_client_hello_get0_ciphers(ssl, &ciphers);
    // Cipher suites come as 2-byte big-endian values. For example, bytes 0x13 0x01 become 0x1301;
    // an odd trailing byte is ignored.
    for (size_t i = 0; i + 1 < length; i += 2) seen.ciphers.push_back(static_cast<uint16_t>(ciphers[i] << 8 | ciphers[i + 1]));
    int* present = nullptr;
    size_t count = 0;
    if (SSL_client_hello_get1_extensions_present(ssl, &present, &count) == 1) {
        seen.extensions.assign(present, present + count);
        OPENSSL_free(present);
    }
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &data, &size) == 1) {
        seen.groups.assign(data, data + size);
    }
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_signature_algorithms, &data, &size) == 1) {
        seen.signature_algorithms.assign(data, data + size);
    }
    // server_name body layout: 2-byte list length, 1-byte name type, 2-byte name length, then the
    // name from offset 5. Only the first name is taken, and only when it fits inside the
    // extension.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &size) == 1 && size > 5) {
        size_t name_length = static_cast<size_t>(data[3] << 8 | data[4]);
        if (5 + name_length <= size) seen.server_name.assign(reinterpret_cast<const char*>(data + 5), name_length);
    }
    static_cast<TestServer*>(arg)->record_hello(std::move(seen));
    return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

TestCert test_ca() { return {read_file(ca_dir() + "/ca.pem"), read_file(ca_dir() + "/ca.key")}; }

TestCert test_server_cert() {
    return {read_file(ca_dir() + "/server.pem"), read_file(ca_dir() + "/server.key")};
}

// Who signs depends on the inputs. A CA with no signer signs itself. A non-CA with no signer gets
// the test CA read from disk. Otherwise `signer` signs.
TestCert make_cert(const CertOptions& wanted, const TestCert* signer) {
    tls_library_init();
    TestCert ca;
    bool self_signed = wanted.is_ca && signer == nullptr;
    if (!self_signed && signer == nullptr) {
        ca = test_ca();
        signer = &ca;
    }
    // A fresh key on every call: RSA of `rsa_bits` when nonzero, otherwise EC P-256.
    EVP_PKEY* key = wanted.rsa_bits != 0 ? EVP_RSA_gen(static_cast<unsigned>(wanted.rsa_bits)) : EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Version values are zero-based, so 2 means an X.509 v3 certificate, which the extensions
    // below need.
    X509_set_version(cert, 2);
    uint32_t serial;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // The mask keeps the random serial positive and within a 31-bit long.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(serial & 0x7FFFFFFF));
    // Offsets are days from now in seconds. The defaults of -1 and 30 make the certificate valid
    // from a day ago until 30 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), wanted.valid_from_days * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), wanted.valid_to_days * 86400L);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    // Common name: the CA's name for a CA; otherwise the DNS name, falling back to the IP when the
    // DNS name is empty.
    std::string cn = wanted.is_ca ? wanted.ca_name : (wanted.dns.empty() ? wanted.ip : wanted.dns);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);

    // When self-signed, the certificate is its own issuer and signs with its own key.
    X509* issuer = cert;
    EVP_PKEY* issuer_key = key;
    if (!self_signed) {
        issuer = cert_from_pem(signer->cert_pem);
        issuer_key = key_from_pem(signer->key_pem);
    }
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    if (wanted.is_ca) {
        add_ext(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        std::string alt;
        if (!wanted.dns.empty()) alt += "DNS:" + wanted.dns;
        if (!wanted.ip.empty()) alt += (alt.empty() ? "IP:" : ",IP:") + wanted.ip;
        if (!alt.empty()) add_ext(cert, issuer, NID_subject_alt_name, alt);
        add_ext(cert, issuer, NID_basic_constraints, "CA:FALSE");
        add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
    }
    X509_sign(cert, issuer_key, EVP_sha256());

    TestCert out;
    std::unique_ptr<BIO, FreeWith<BIO_free>> cert_bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(cert_bio.get(), cert);
    out.cert_pem = bio_text(cert_bio.get());
    std::unique_ptr<BIO, FreeWith<BIO_free>> key_bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    out.key_pem = bio_text(key_bio.get());
    // Only the copies parsed from the signer are freed here. When self-signed, `issuer` is `cert`
    // itself, which is freed once below.
    if (!self_signed) {
        X509_free(issuer);
        EVP_PKEY_free(issuer_key);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// Every call gives a new key and a new self-signed CA with the default options.
TestCert make_untrusted_ca() {
    CertOptions wanted;
    wanted.is_ca = true;
    return make_cert(wanted, nullptr);
}

// ---- ServerConn

ServerConn::ServerConn(TestServer& server, int fd) : server_(server), fd_(fd) {}

// The inner session is shut down and freed before `outer_`, which it runs over; its BIO was set
// with BIO_NOCLOSE, so freeing it leaves `outer_` alone. When the connection was dropped, reset or
// failed its handshake, no close_notify is attempted. Contexts are freed after the sessions, and
// the socket last.
ServerConn::~ServerConn() {
    if (ssl_ != nullptr) {
        if (!dropped_) SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (outer_ != nullptr) {
        if (!dropped_) SSL_shutdown(outer_);
        SSL_free(outer_);
    }
    for (SSL_CTX* c : contexts_) SSL_CTX_free(c);
    if (fd_ >= 0) ::close(fd_);
}

// Returns what SSL_read or recv return, so anything <= 0 means closed or failed either way.
int ServerConn::read_some(char* buffer, int size) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, size);
    return static_cast<int>(::recv(fd_, buffer, static_cast<size_t>(size), 0));
}

// `extra_` keeps bytes read beyond a head, such as a body or a pipelined request, for the next
// call. For example, with "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody" buffered, the head up to and
// including the blank line is returned and "body" stays behind. A head is recorded only once it is
// complete.
std::string ServerConn::read_head() {
    while (true) {
        size_t end = extra_.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = extra_.substr(0, end + 4);
            extra_.erase(0, end + 4);
            server_.record(head);
            return head;
        }
        char buffer[4096];
        int n = read_some(buffer, sizeof buffer);
        if (n <= 0) return {};
        extra_.append(buffer, static_cast<size_t>(n));
    }
}

// Writes at most 1 MiB per call so the length fits the int that SSL_write takes; 3 MiB needs at
// least three writes. Partial writes just loop on the rest.
bool ServerConn::send(std::string_view bytes) {
    while (!bytes.empty()) {
        int n;
        int chunk = static_cast<int>(bytes.size() > (1 << 20) ? (1 << 20) : bytes.size());
        if (ssl_ != nullptr) {
            n = SSL_write(ssl_, bytes.data(), chunk);
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            n = static_cast<int>(::send(fd_, bytes.data(), static_cast<size_t>(chunk), MSG_NOSIGNAL));
        }
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Each context stays in `contexts_` until the destructor, because the session made from it keeps
// using it.
bool ServerConn::start_tls(const ServerOptions& options) {
    SSL_CTX* context = server_.make_context(options);
    contexts_.push_back(context);
    SSL* ssl = SSL_new(context);
    if (ssl_ != nullptr) {
        // TLS inside TLS, as through an https proxy.
        outer_ = ssl_;
        // The new session reads and writes through an SSL BIO over the existing session, so its
        // records travel inside the outer TLS stream.
        BIO* over = BIO_new(BIO_f_ssl());
        BIO_set_ssl(over, outer_, BIO_NOCLOSE);
        SSL_set_bio(ssl, over, over);
    } else {
        SSL_set_fd(ssl, fd_);
    }
    // Set before the handshake so the destructor frees the session even when the handshake fails.
    ssl_ = ssl;
    if (SSL_accept(ssl) != 1) {
        // Clears the failed handshake's errors from this thread's queue so they are not reported
        // by later OpenSSL calls on the server thread.
        ERR_clear_error();
        dropped_ = true;
        return false;
    }
    return true;
}

// Polls the raw socket in 50 ms steps, so the default 5000 ms allows up to 100 polls. Whatever
// arrives is discarded, and recv returning 0 (closed) or an error ends the wait.
void ServerConn::wait_for_close(int limit_ms) {
    pollfd p{fd_, POLLIN, 0};
    char buffer[4096];
    for (int waited = 0; waited < limit_ms; waited += 50) {
        if (::poll(&p, 1, 50) > 0) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
        }
    }
    dropped_ = true;
}

// Sends a TCP FIN both ways without a TLS close_notify. The descriptor itself stays open until the
// destructor.
void ServerConn::drop() {
    dropped_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

// Linger on with a zero timeout makes close() send a TCP RST instead of a FIN.
void ServerConn::reset() {
    dropped_ = true;
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    // Marks the socket as closed so the destructor does not close it again.
    fd_ = -1;
}

// ---- TestServer

TestServer::TestServer(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
    tls_library_init();
    // Process-wide, so a client that disappears cannot kill the test binary mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed port asks the kernel for a free one; getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
        throw std::runtime_error("cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, so serve() sees a bound listener and fully set members.
    thread_ = std::thread([this] { serve(); });
}

// serve() checks `stop_` between polls of at most 20 ms. The listener is closed only after the
// join, so the thread never polls a closed descriptor.
TestServer::~TestServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string TestServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Returns copies under the lock, because the server thread appends while tests read.
std::vector<std::string> TestServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

ClientHelloSeen TestServer::client_hello() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hello_;
}

void TestServer::record(std::string head) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(head));
}

void TestServer::record_hello(ClientHelloSeen hello) {
    std::lock_guard<std::mutex> lock(mutex_);
    hello_ = std::move(hello);
}

// Takes the options per call, so a handler can start a second handshake with settings that differ
// from the server's own.
SSL_CTX* TestServer::make_context(const ServerOptions& options) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_security_level(context, options.security_level);
    SSL_CTX_set_min_proto_version(context, options.min_version);
    SSL_CTX_set_max_proto_version(context, options.max_version);
    // Applies only to TLS 1.2 and below; TLS 1.3 suites are not affected.
    if (!options.cipher_list.empty()) SSL_CTX_set_cipher_list(context, options.cipher_list.c_str());
    // The first certificate is the server's own; any after it go along as its chain.
    std::unique_ptr<BIO, FreeWith<BIO_free>> certs(BIO_new_mem_buf(options.cert.cert_pem.data(),
                                                        static_cast<int>(options.cert.cert_pem.size())));
    X509* cert = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr);
    EVP_PKEY* key = key_from_pem(options.cert.key_pem);
    SSL_CTX_use_certificate(context, cert);
    SSL_CTX_use_PrivateKey(context, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    while (X509* chain = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)) {
        SSL_CTX_add1_chain_cert(context, chain);
        X509_free(chain);
    }
    // Reading certificates until none is left ends with a parse error on the queue; clearing it
    // keeps that error from being reported elsewhere.
    ERR_clear_error();
    SSL_CTX_set_client_hello_cb(context, record_client_hello, this);
    return context;
}

// Handles one connection at a time: the next accept waits until the handler returns and `conn` is
// destroyed.
void TestServer::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before the handshake, so connections whose handshake fails are counted too.
        ++connections_;
        // The 10 s send and receive limits keep a silent client from blocking the server thread,
        // and with it the destructor's join, forever.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ServerConn conn(*this, fd);
        // A failed handshake skips the handler; `conn` still cleans up at the end of the
        // iteration.
        if (options_.tls && !conn.start_tls(options_)) continue;
        handler_(conn);
    }
}

// Each header in `headers` must end with "\r\n". For example, reply("200 OK", "", "hi") gives
// "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nhi".
std::string reply(std::string_view status, std::string_view headers, std::string_view body) {
    std::string r = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers);
    r += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
    r += body;
    return r;
}

// Adding 16 to the window bits makes zlib write a gzip header and trailer; the fastest level is
// used.
std::string gzip(std::string_view bytes) { return deflate_with(bytes, Z_BEST_SPEED, 16 + MAX_WBITS); }

// The old value is copied into a string because a later setenv may change what getenv pointed to.
// A null `value` unsets the variable.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

// Puts back the value the variable had before, or removes it if it was unset.
ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Each connection gets the same bytes, sent even when no head arrived.
std::unique_ptr<TestServer> answering(std::string bytes) {
    return std::make_unique<TestServer>([bytes](ServerConn& c) {
        c.read_head();
        c.send(bytes);
    });
}

std::unique_ptr<TestServer> endless(std::string head, std::string pattern, size_t budget) {
    // Whole repetitions of the pattern, about 64 KiB of them, sent one block after another.
    std::string block;
    while (block.size() < (1 << 16)) block += pattern;
    // Example with a 10-byte pattern: `block` holds 6554 repetitions, 65540 bytes. With a 200-byte
    // head and a 100000-byte budget, the server sends 200 bytes, then 65540, then 34260. The last
    // piece may end partway through a repetition.
    return std::make_unique<TestServer>([head, block, budget](ServerConn& c) {
        if (c.read_head().empty()) return;
        // A budget smaller than the head cuts the head short and sends nothing more.
        std::string_view first = std::string_view(head).substr(0, budget);
        if (!c.send(first)) return;
        for (size_t sent = first.size(); sent < budget;) {
            std::string_view piece = std::string_view(block).substr(0, budget - sent);
            if (!c.send(piece)) return;
            sent += piece.size();
        }
        c.wait_for_close();
    });
}

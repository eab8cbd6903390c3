// Servers on 127.0.0.1 for the HTTPS client's tests: a thread that accepts connections one
// after another and hands each to a scripted handler, TLS with certificates of the test CA
// (or ones made for a test), and the bytes the client sent, for checking.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A certificate and its private key, both PEM.
struct TestCert {
    std::string cert_pem;
    std::string key_pem;
};

// The test CA, which test builds trust, and its own server certificate (localhost and
// 127.0.0.1).
TestCert test_ca();
TestCert test_server_cert();

struct CertOptions {
    std::string dns = "localhost";
    std::string ip = "127.0.0.1";
    long valid_from_days = -1;  // relative to now
    long valid_to_days = 30;
    int rsa_bits = 0;           // 0: an EC P-256 key
    bool is_ca = false;
    std::string ca_name = "Attacker Test CA";  // the common name of a CA
};

// A certificate signed by `signer` (the test CA when null; a CA without a signer signs itself).
// A server sends the certificates after the first one of `cert_pem` as its chain.
TestCert make_cert(const CertOptions& wanted, const TestCert* signer = nullptr);

// A self-signed CA that the client does not trust.
TestCert make_untrusted_ca();

struct ServerOptions {
    std::string address = "127.0.0.1";  // any loopback address
    bool tls = true;  // false: plain TCP, the handler may start TLS itself
    TestCert cert = test_server_cert();
    int min_version = TLS1_2_VERSION;
    int max_version = TLS1_3_VERSION;
    int security_level = 1;
    std::string cipher_list;  // TLS 1.2 and below; empty: OpenSSL's default
};

class TestServer;

// One accepted connection, as the handler sees it.
class ServerConn {
public:
    ServerConn(TestServer& server, int fd);
    ~ServerConn();

    // Reads up to the end of a request head and records it; "" when the client went away.
    std::string read_head();
    // Sends the bytes; false once the client has gone.
    bool send(std::string_view bytes);
    // Runs a TLS handshake as the server, over what is there (TCP, or TLS with a proxy).
    bool start_tls(const ServerOptions& options);
    // Waits until the client closes the connection, at most `limit_ms`.
    void wait_for_close(int limit_ms = 5000);
    // Closes without a TLS close_notify.
    void drop();
    // Aborts the connection: the client's next read fails with "connection reset".
    void reset();

private:
    int read_some(char* buffer, int size);

    TestServer& server_;
    int fd_;
    SSL* ssl_ = nullptr;
    SSL* outer_ = nullptr;  // with a TLS proxy: the session the inner one runs over
    std::vector<SSL_CTX*> contexts_;
    std::string extra_;
    bool dropped_ = false;
};

using Handler = std::function<void(ServerConn&)>;

// What the client offered in its TLS ClientHello.
struct ClientHelloSeen {
    std::vector<uint16_t> ciphers;
    std::vector<int> extensions;
    std::vector<uint8_t> groups;  // the supported_groups extension's body
    std::vector<uint8_t> signature_algorithms;  // that extension's body
    std::string server_name;
};

class TestServer {
public:
    explicit TestServer(Handler handler, ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t port() const { return port_; }
    // "https://127.0.0.1:{port}"
    std::string url() const;
    // Every request head read so far, in order.
    std::vector<std::string> requests();
    ClientHelloSeen client_hello();
    int connections() const { return connections_; }

    // For ServerConn.
    void record(std::string head);
    void record_hello(ClientHelloSeen hello);
    SSL_CTX* make_context(const ServerOptions& options);

private:
    void serve();

    Handler handler_;
    ServerOptions options_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    ClientHelloSeen hello_;
    std::thread thread_;
};

// A short reply with the given status line, headers and body, content-length framed.
std::string reply(std::string_view status, std::string_view headers, std::string_view body);

// gzip members of the bytes.
std::string gzip(std::string_view bytes);

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_;
    std::string old_;
};

// Clears every proxy variable for the life of a test, so requests go direct.
struct NoProxyEnv {
    ScopedEnv vars[8] = {{"ALL_PROXY", nullptr},  {"all_proxy", nullptr},  {"HTTPS_PROXY", nullptr},
                         {"https_proxy", nullptr}, {"HTTP_PROXY", nullptr}, {"http_proxy", nullptr},
                         {"NO_PROXY", nullptr},    {"no_proxy", nullptr}};
};

// A server that reads one request head and answers with the given bytes.
std::unique_ptr<TestServer> answering(std::string bytes);

// A server that answers each request with `head`, then `pattern` again and again until it has
// sent `budget` bytes in all, and then sends nothing more until the client closes. A client
// that has not given up within those bytes waits for more and runs into its read time limit.
std::unique_ptr<TestServer> endless(std::string head, std::string pattern, size_t budget);


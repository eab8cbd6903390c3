// OpenSSL's own environment variables and configuration file must not reach the client: a
// child process runs a request with all of them pointing at an attacker's files.
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "https/http_client.h"
#include "test_server.h"

extern char** environ;

namespace {

// Builds the file name that OpenSSL's hashed-directory lookup in SSL_CERT_DIR expects for a CA:
// its subject hash in 8 hex digits, then ".0".
std::string subject_hash_name(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    BIO_free(bio);
    return name;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The server's certificate is signed by a CA the client does not trust. The child process gets
// that CA as SSL_CERT_FILE, in SSL_CERT_DIR, and a configuration file that would narrow its
// signature algorithms. The test passes only if none of these has any effect.
TEST(TlsEnvironment, AttackersFilesChangeNothing) {
    TestCert attacker = make_untrusted_ca();
    ServerOptions options;
    options.cert = make_cert(CertOptions{}, &attacker);
    TestServer server([](ServerConn& c) {
        c.read_head();
        c.send(reply("200 OK", "", "should never be read"));
    }, options);

    char folder[] = "/tmp/setup-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string dir = folder;
    write_text(dir + "/attacker.pem", attacker.cert_pem);
    ::mkdir((dir + "/certs").c_str(), 0700);
    write_text(dir + "/certs/" + subject_hash_name(attacker.cert_pem), attacker.cert_pem);
    // Were this file read, the client would offer a single signature algorithm.
    write_text(dir + "/openssl.cnf",
               "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
               "[sys]\nSignatureAlgorithms = ECDSA+SHA256\n");

    std::vector<std::string> env;
    // The parent's environment is copied except for any name containing "proxy" in any case, SSL_*
    // names and OPENSSL_CONF, so the only such values the child sees are the ones added below.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        std::string lower;
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("proxy") == std::string::npos && name.rfind("SSL_", 0) != 0 && name != "OPENSSL_CONF") {
            env.push_back(entry);
        }
    }
    env.push_back("SSL_CERT_FILE=" + dir + "/attacker.pem");
    env.push_back("SSL_CERT_DIR=" + dir + "/certs");
    env.push_back("OPENSSL_CONF=" + dir + "/openssl.cnf");
    // When this is set, the child test runs instead of skipping.
    env.push_back("SETUP_TLS_CHILD_URL=" + server.url() + "/");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=TlsEnvironmentChild.RefusesTheAttackersRoots";
    char* argv[] = {const_cast<char*>("unit_tests"), filter.data(), nullptr};

    pid_t child;
    // Runs this same test binary again, with the filter choosing only the child test.
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means every assertion in the child held, including the exact verify error.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's request was not refused as it should be";
    // The extension body is a 2-byte length followed by 2 bytes per algorithm. The configuration
    // file would leave one algorithm, which is 4 bytes, so more than 4 shows the file was not
    // read.
    EXPECT_GT(server.client_hello().signature_algorithms.size(), 4u);
    // The handshake must fail before any request head is sent.
    EXPECT_EQ(server.requests().size(), 0u);
    std::system(("rm -rf " + dir).c_str());
}

// Skipped in a normal run; it only runs inside the process spawned above, with that environment.
TEST(TlsEnvironmentChild, RefusesTheAttackersRoots) {
    const char* url = std::getenv("SETUP_TLS_CHILD_URL");
    if (url == nullptr) GTEST_SKIP() << "runs as the child of TlsEnvironment.AttackersFilesChangeNothing";
    Result<HttpResponse> response = http_get(url);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "tls: certificate verify failed: unable to get local issuer certificate");
}

}  // namespace

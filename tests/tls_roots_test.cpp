// The built-in roots: exactly Mozilla's set from the build machine's ca-certificates (the
// folder the build embeds, not the system's bundle with local additions), in byte order of
// the file names, then the test CA that test builds add.
#include "https/tls_roots.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Root {
    std::string der;
    std::string subject;
};

std::vector<Root> roots_in(std::string_view pem) {
    std::vector<Root> roots;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        int length = i2d_X509(cert, &der);
        char* subject = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
        roots.push_back({std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)), subject});
        OPENSSL_free(subject);
        OPENSSL_free(der);
        X509_free(cert);
    }
    BIO_free(bio);
    return roots;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TlsRoots, AreMozillasSetAsShippedThenTheTestRoot) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(MOZILLA_ROOTS_DIR)) {
        if (entry.path().extension() == ".crt") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<Root> expected;
    for (const std::string& name : names) {
        std::vector<Root> one = roots_in(file_text(std::filesystem::path(MOZILLA_ROOTS_DIR) / name));
        ASSERT_EQ(one.size(), 1u) << name;
        expected.push_back(one[0]);
    }
    std::vector<Root> extra = roots_in(file_text(EXTRA_ROOT_PEM));
    ASSERT_EQ(extra.size(), 1u);
    expected.push_back(extra[0]);

    std::vector<Root> embedded = roots_in(std::string_view(TLS_ROOTS_PEM, TLS_ROOTS_PEM_SIZE));
    ASSERT_EQ(embedded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(embedded[i].der, expected[i].der)
            << "root " << i << ": embedded " << embedded[i].subject << ", expected " << expected[i].subject;
    }
}

}  // namespace

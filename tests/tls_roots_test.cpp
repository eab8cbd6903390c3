// The built-in roots: exactly Mozilla's set from the build machine's ca-certificates (the
// folder the build embeds, not the system's bundle with local additions), in byte order of
// the file names, then the test CA that test builds add.
#include "https/tls_roots.h"

#include "https/root_store.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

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

// Reads certificates until the PEM has no more, keeping each one's DER bytes for exact comparison
// and its one-line subject for failure messages.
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

// std::sort on the file names compares bytes, giving the order the embedded bundle must follow.
// Each .crt file must hold exactly one certificate, and the extra root must come last.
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
    // Compares position by position, so a root out of order fails as surely as a missing one.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(embedded[i].der, expected[i].der)
            << "root " << i << ": embedded " << embedded[i].subject << ", expected " << expected[i].subject;
    }
}

// The client's store holds no root until a chain names it; each must then be found by its
// subject, v1 certificates (without a version field) included.
TEST(TlsRoots, EachIsFoundByItsSubject) {
    BIO* bio = BIO_new_mem_buf(TLS_ROOTS_PEM, static_cast<int>(TLS_ROOTS_PEM_SIZE));
    X509_STORE* store = new_root_store();
    ASSERT_NE(store, nullptr);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    ASSERT_EQ(X509_STORE_CTX_init(context, store, nullptr, nullptr), 1);
    // The store starts empty; roots are loaded only when a lookup asks for their subject.
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 0);
    int count = 0;
    while (X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        ++count;
        char* subject = X509_NAME_oneline(X509_get_subject_name(root), nullptr, 0);
        SCOPED_TRACE(subject);
        OPENSSL_free(subject);
        // Lookup by subject is what fills the store; several roots can share a subject, so any
        // match among those found is enough.
        STACK_OF(X509)* found = X509_STORE_CTX_get1_certs(context, X509_get_subject_name(root));
        ASSERT_NE(found, nullptr);
        bool same = false;
        for (int i = 0; i < sk_X509_num(found); ++i) same = same || X509_cmp(sk_X509_value(found, i), root) == 0;
        EXPECT_TRUE(same);
        sk_X509_pop_free(found, X509_free);
        X509_free(root);
    }
    // A sanity floor against a nearly empty bundle. The count check after it shows each root was
    // loaded exactly once, with no duplicates.
    EXPECT_GT(count, 100);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), count);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    BIO_free(bio);
}

}  // namespace

#include "https/root_store.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/owned.h"
#include "https/tls_roots.h"

namespace {

using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, FreeWith<X509_NAME_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;

// OPENSSL_free is a macro (it passes the caller's file and line on), so a deleter needs a
// function around it.
void openssl_free(void* data) { OPENSSL_free(data); }
template <class T>
using OpensslPtr = std::unique_ptr<T, FreeWith<openssl_free>>;

// One built-in root: its certificate as DER, and its subject, decoded (cheap, unlike the key).
struct Root {
    std::string der;
    X509NamePtr subject;
};

// Steps over one DER element: its whole encoding, or nullopt when it is malformed.
std::optional<std::string_view> next_element(std::string_view& rest) {
    const auto* start = reinterpret_cast<const unsigned char*>(rest.data());
    const unsigned char* p = start;
    long length = 0;
    int tag = 0;
    int cls = 0;
    if (ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(rest.size())) & 0x80) return std::nullopt;
    size_t size = static_cast<size_t>(p - start) + static_cast<size_t>(length);
    if (size > rest.size()) return std::nullopt;
    std::string_view element = rest.substr(0, size);
    rest.remove_prefix(size);
    return element;
}

// The contents of a constructed DER element (its header skipped).
std::optional<std::string_view> contents(std::string_view element) {
    const auto* start = reinterpret_cast<const unsigned char*>(element.data());
    const unsigned char* p = start;
    long length = 0;
    int tag = 0;
    int cls = 0;
    int flags = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(element.size()));
    if ((flags & 0x80) || !(flags & V_ASN1_CONSTRUCTED)) return std::nullopt;
    return element.substr(static_cast<size_t>(p - start), static_cast<size_t>(length));
}

// The subject name's DER inside a certificate's DER: Certificate is a SEQUENCE whose first
// element, tbsCertificate, holds an optional [0] version, the serial number, the signature
// algorithm, the issuer, the validity and then the subject.
std::optional<std::string_view> subject_of(std::string_view cert) {
    std::optional<std::string_view> outer = contents(cert);
    if (!outer) return std::nullopt;
    std::optional<std::string_view> tbs_element = next_element(*outer);
    if (!tbs_element) return std::nullopt;
    std::optional<std::string_view> tbs = contents(*tbs_element);
    if (!tbs || tbs->empty()) return std::nullopt;
    bool has_version = static_cast<unsigned char>(tbs->front()) == 0xA0;
    std::optional<std::string_view> field;
    for (int i = has_version ? 0 : 1; i < 6; ++i) {
        field = next_element(*tbs);
        if (!field) return std::nullopt;
    }
    return field;
}

// The roots, read from their PEM text once per process: base64 to DER, and the subjects.
const std::vector<Root>& built_in_roots() {
    static const std::vector<Root> roots = [] {
        std::vector<Root> list;
        BioPtr bio(BIO_new_mem_buf(TLS_ROOTS_PEM, static_cast<int>(TLS_ROOTS_PEM_SIZE)));
        while (bio) {
            char* name = nullptr;
            char* header = nullptr;
            unsigned char* data = nullptr;
            long length = 0;
            if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
            OpensslPtr<char> name_owner(name);
            OpensslPtr<char> header_owner(header);
            OpensslPtr<unsigned char> data_owner(data);
            if (std::string_view(name) != "CERTIFICATE") continue;
            std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
            std::optional<std::string_view> subject = subject_of(der);
            if (!subject) continue;
            const auto* p = reinterpret_cast<const unsigned char*>(subject->data());
            X509NamePtr decoded(d2i_X509_NAME(nullptr, &p, static_cast<long>(subject->size())));
            if (decoded) list.push_back({std::move(der), std::move(decoded)});
        }
        ERR_clear_error();  // the end of the text reads as "no start line"
        return list;
    }();
    return roots;
}

// Asked by the store for the certificates of a subject that it does not hold yet: every root
// of that subject (renewed roots may share one) is decoded and added to the store, and the
// store's own object is handed back, as OpenSSL's own lookups do.
int find_root(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
    if (type != X509_LU_X509) return 0;
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    bool added = false;
    for (const Root& root : built_in_roots()) {
        if (X509_NAME_cmp(root.subject.get(), name) != 0) continue;
        const auto* p = reinterpret_cast<const unsigned char*>(root.der.data());
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(root.der.size())));
        if (cert && X509_STORE_add_cert(store, cert.get()) == 1) added = true;
    }
    if (!added || X509_STORE_lock(store) != 1) return 0;
    X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* cert = held != nullptr ? X509_OBJECT_get0_X509(held) : nullptr;
    X509_STORE_unlock(store);
    // The caller takes a reference of its own to what `found` holds and never releases
    // `found` itself, so `found` must not keep the reference that X509_OBJECT_set1_X509 adds:
    // the store's own one keeps the certificate.
    if (cert == nullptr || X509_OBJECT_set1_X509(found, cert) != 1) return 0;
    X509_free(cert);
    return 1;
}

X509_LOOKUP_METHOD* root_lookup() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("built-in roots");
        if (m != nullptr) X509_LOOKUP_meth_set_get_by_subject(m, find_root);
        return m;
    }();
    return method;
}

}  // namespace

x509_store_st* new_root_store() {
    if (built_in_roots().empty() || root_lookup() == nullptr) return nullptr;
    std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>> store(X509_STORE_new());
    if (!store || X509_STORE_add_lookup(store.get(), root_lookup()) == nullptr) return nullptr;
    return store.release();
}

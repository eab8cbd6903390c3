// The trust anchors of the HTTPS client: the built-in roots of tls_roots.h, and nothing else.
#pragma once

struct x509_store_st;

// A new certificate store whose only trust anchors are the built-in roots, or null when it
// can't be made. A root is decoded only when a chain names it as an issuer: decoding all of
// them (their public keys above all) would cost tens of milliseconds for every request.
x509_store_st* new_root_store();

// The trusted TLS roots, embedded at build time (Mozilla's set from ca-certificates).
#pragma once

extern const char TLS_ROOTS_PEM[];
extern const unsigned long TLS_ROOTS_PEM_SIZE;

// The trusted TLS roots, fixed at build time: Mozilla's set as the build machine's
// ca-certificates package ships it, in byte order of the file names, then (test builds only)
// the roots of SETUP_EXTRA_ROOT_PEM. One PEM text.
#pragma once

extern const char TLS_ROOTS_PEM[];
extern const unsigned long TLS_ROOTS_PEM_SIZE;

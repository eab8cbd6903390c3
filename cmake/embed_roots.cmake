# Writes a C++ file holding the trusted roots as one PEM text.
file(READ "${SYSTEM_ROOTS}" pem)
if(EXTRA_ROOTS)
  file(READ "${EXTRA_ROOTS}" extra)
  string(APPEND pem "\n${extra}")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time.\n#include \"tls_roots.h\"\n\nconst char TLS_ROOTS_PEM[] = R\"pem(${pem})pem\";\nconst unsigned long TLS_ROOTS_PEM_SIZE = sizeof(TLS_ROOTS_PEM) - 1;\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)

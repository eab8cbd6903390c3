# Writes a C++ file holding the trusted roots as one PEM text: Mozilla's set as Debian's
# ca-certificates ships it, one file per root in ROOTS_DIR, and nothing that the machine's
# administrator added to the system's bundle. The files go in byte order of their names (not
# the locale's order), so that the same package version always gives the same file. A test
# build's extra roots (EXTRA_ROOTS) follow.
file(GLOB roots LIST_DIRECTORIES false "${ROOTS_DIR}/*.crt")
list(SORT roots COMPARE STRING CASE SENSITIVE ORDER ASCENDING)
if(NOT roots)
  message(FATAL_ERROR "no root certificates in ${ROOTS_DIR} (is ca-certificates installed?)")
endif()
set(pem "")
foreach(root IN LISTS roots)
  file(READ "${root}" text)
  if(NOT text MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  string(APPEND pem "${text}")
endforeach()
if(EXTRA_ROOTS)
  file(READ "${EXTRA_ROOTS}" extra)
  string(APPEND pem "${extra}")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time.\n#include \"https/tls_roots.h\"\n\nconst char TLS_ROOTS_PEM[] = R\"pem(${pem})pem\";\nconst unsigned long TLS_ROOTS_PEM_SIZE = sizeof(TLS_ROOTS_PEM) - 1;\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)

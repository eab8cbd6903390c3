// The text of an operating-system error, as every failure of a system call reports it.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

// The system's message for an error code, trailing blanks and line breaks removed, followed
// by " (os error N)".
std::string os_error_text(uint32_t code);

// The failure of a system call that reported `code`, marked as coming from the system.
inline Error os_error(uint32_t code) { return Error{os_error_text(code), true}; }

// The failure of the system call that just failed: GetLastError() on Windows, errno on the host.
Error last_os_error();

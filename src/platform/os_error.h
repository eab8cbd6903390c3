// The text of an operating-system error, as every failure of a system call reports it.
#pragma once

#include <cstdint>
#include <string>

// The system's message for an error code, trailing blanks and line breaks removed, followed
// by " (os error N)".
std::string os_error_text(uint32_t code);

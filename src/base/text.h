// UTF-8 and UTF-16 conversions and other rules for the program's texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// UTF-16 to UTF-8; nullopt when the input holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-8 to UTF-16; each invalid sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Appends the UTF-8 encoding of the code point `c` (a Unicode scalar value, not a surrogate).
void append_utf8(std::string& out, char32_t c);

// Replaces each invalid UTF-8 sequence by U+FFFD (the maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Trims every Unicode White_Space character from both ends of UTF-8 text.
std::string trim_white_space(std::string_view text);

char ascii_lower(char c);

// Equal texts when ASCII letters are compared without regard to case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

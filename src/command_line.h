// The argument list and the options in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view DEFAULT_SERVER = "https://releases.vexlo.com";

using Args = std::vector<std::string>;

// Splits a UTF-16 command line by the platform's rules: element 0 (the program) up to the
// first blank or tab, or between double quotes; then blanks and tabs separate arguments,
// double quotes group, backslashes are literal except before a double quote. An unpaired
// surrogate becomes U+FFFD. An empty line gives no elements.
Args split_command_line(std::u16string_view line);

// The process's arguments; the executable's full path alone when the command line is empty.
Args program_args();

// True when an element, element 0 included, equals the word exactly.
bool find_flag(const Args& args, std::string_view word);

// The element after the first "--server" without its trailing "/" characters, or
// DEFAULT_SERVER when there is none.
std::string server_from_args(const Args& args);

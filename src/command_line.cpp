/*
 * Splits the process's UTF-16 command line into UTF-8 arguments and reads a flag or the server
 * address from them. program_args hands the platform's raw command line to split_command_line, and
 * find_flag and server_from_args then search the list it returns.
 */
#include "command_line.h"

#include "platform/system.h"
#include "base/text.h"

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

Args split_command_line(std::u16string_view line) {
    Args args;
    size_t i = 0;
    if (line.empty()) return args;

    // The program name: no backslash rules, quotes only group.
    std::u16string current;
    bool quoted = false;
    // The program name ends at the first blank outside quotes, and its backslashes are kept as
    // they are.
    while (i < line.size()) {
        char16_t c = line[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && is_blank(c)) {
            break;
        } else {
            current += c;
        }
        ++i;
    }
    args.push_back(utf16_to_utf8_lossy(current));

    while (true) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size()) break;
        current.clear();
        quoted = false;
        while (i < line.size()) {
            char16_t c = line[i];
            // Backslashes count only before a quote: 2n of them give n and the quote then groups,
            // while 2n+1 give n and a literal quote, so three backslashes and a quote give one
            // backslash and a quote.
            if (c == u'\\') {
                size_t count = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++count;
                    ++i;
                }
                if (i < line.size() && line[i] == u'"') {
                    current.append(count / 2, u'\\');
                    if (count % 2 == 1) {
                        current += u'"';
                        ++i;
                    }
                } else {
                    current.append(count, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                // Inside quotes, a doubled quote stands for one quote.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    current += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && is_blank(c)) break;
            current += c;
            ++i;
        }
        // An argument is pushed even when empty, so a lone pair of quotes yields an empty
        // argument.
        args.push_back(utf16_to_utf8_lossy(current));
    }
    return args;
}

Args program_args() {
    Args args = split_command_line(raw_command_line());
    // An empty line gives no elements, so the executable path becomes element 0, or an empty text
    // when the path is unknown.
    if (args.empty()) args.push_back(current_exe_path().value_or(""));
    return args;
}

bool find_flag(const Args& args, std::string_view word) {
    for (const std::string& arg : args) {
        if (arg == word) return true;
    }
    return false;
}

std::string server_from_args(const Args& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--server") continue;
        // A "--server" with no value after it gives the default.
        if (i + 1 >= args.size()) break;
        std::string value = args[i + 1];
        while (!value.empty() && value.back() == '/') value.pop_back();
        return value;
    }
    return std::string(DEFAULT_SERVER);
}

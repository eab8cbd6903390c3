/*
 * Turns a Command into one Windows-style command line. The program path is always put between
 * double quotes. Each argument is quoted only when it needs it, or the raw argument text is
 * appended unchanged. Backslashes are escaped only where they come right before a double quote or
 * the closing quote. start_detached refuses captured output before it hands the command to the
 * platform's start_without_waiting.
 */
#include "platform/process.h"

std::string quote_argument(std::string_view arg) {
    // An argument that is not empty and holds no blank, tab or double quote passes unchanged, so
    // a\b stays a\b.
    if (!arg.empty() && arg.find_first_of(" \t") == std::string_view::npos &&
        arg.find('"') == std::string_view::npos) {
        return std::string(arg);
    }
    // An argument that only holds a double quote is escaped but not enclosed: a"b becomes a\"b.
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // The backslashes already written are doubled, and one more escapes the quote.
            out.append(backslashes + 1, '\\');
            out += '"';
            backslashes = 0;
            continue;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string quote_program(std::string_view path) {
    std::string quoted = "\"";
    quoted += path;
    quoted += '"';
    return quoted;
}

std::string build_command_line(const Command& command) {
    std::string line = quote_program(command.program);
    if (command.raw_args) {
        line += ' ';
        line += *command.raw_args;
        return line;
    }
    for (const std::string& arg : command.args) {
        line += ' ';
        line += quote_argument(arg);
    }
    return line;
}

Status start_detached(const Command& command) {
    // The check runs before anything starts, since no reader would ever drain the pipes.
    if (command.output == StreamMode::capture || command.error == StreamMode::capture) {
        return fail("a program that is not waited for can't have its output captured");
    }
    return start_without_waiting(command);
}

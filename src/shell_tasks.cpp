/*
 * Builds and runs PowerShell commands that close the installed app and write shortcuts. Paths are
 * escaped to stand between single quotes and filled into the script templates. stop_command and
 * shortcut_command wrap each script in a Command. stop_running_app and create_shortcut run it to
 * the end and judge the run by a word on its output or by its exit code.
 */
#include "shell_tasks.h"

#include <initializer_list>

#include "locations.h"
#include "base/paths.h"
#include "base/text.h"

namespace {

// Replaces each "{}" of the template by the next text, in order; nothing else changes.
std::string fill(std::string_view script, std::initializer_list<std::string_view> texts) {
    std::string out;
    auto next = texts.begin();
    size_t at = 0;
    while (true) {
        size_t hole = script.find("{}", at);
        // Filling stops when either the holes or the texts run out: extra holes stay as a literal
        // "{}" and extra texts are dropped, so "a{}b{}" with {"X"} gives "aXb{}".
        if (hole == std::string_view::npos || next == texts.end()) break;
        out.append(script.substr(at, hole - at));
        out.append(*next++);
        // The search resumes in the template, past the hole, so a "{}" inside an inserted text is
        // never filled.
        at = hole + 2;
    }
    out.append(script.substr(at));
    return out;
}

// The UTF-8 form of U+2018..U+201B is E2 80 98..9B.
bool is_typographic_quote(std::string_view text, size_t i) {
    // The i + 2 < size test makes sure all three bytes exist before they are read.
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
           static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
           static_cast<unsigned char>(text[i + 2]) <= 0x9B;
}

}  // namespace

std::string escape_single_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            out += "''";
        } else if (is_typographic_quote(text, i)) {
            // The three-byte character is written twice and i skips its last two bytes, so E2 80
            // 99 becomes E2 80 99 E2 80 99.
            out.append(text.substr(i, 3));
            out.append(text.substr(i, 3));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string stop_script(std::string_view app_path) {
    return fill(STOP_SCRIPT, {escape_single_quotes(app_path)});
}

std::string shortcut_script(std::string_view shortcut, std::string_view target, std::string_view working_folder) {
    // The target is escaped once and used twice: once as the shortcut's target and once as its
    // icon.
    std::string escaped_target = escape_single_quotes(target);
    return fill(SHORTCUT_SCRIPT, {escape_single_quotes(shortcut), escaped_target,
                                  escape_single_quotes(working_folder), escaped_target});
}

Command stop_command(const std::string& install_folder) {
    Command shell;
    shell.program = system_program(POWERSHELL);
    shell.args = {"-NoProfile", "-Command", stop_script(path_join(install_folder, APP_EXE))};
    shell.input = StreamMode::null_device;
    shell.output = StreamMode::capture;
    shell.error = StreamMode::capture;
    return shell;
}

Command shortcut_command(const std::string& shortcut, const std::string& target, const std::string& working_folder) {
    Command shell;
    shell.program = system_program(POWERSHELL);
    shell.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                  shortcut_script(shortcut, target, working_folder)};
    shell.input = StreamMode::inherit;
    shell.output = StreamMode::null_device;
    shell.error = StreamMode::null_device;
    return shell;
}

bool reports_closed(const Finished& stop_run) {
    // The exit code and standard error say nothing we rely on; only the word counts.
    return utf8_lossy(stop_run.output).find("closed") != std::string::npos;
}

bool stop_running_app(const std::string& install_folder) {
    Result<Finished> done = run_to_end(stop_command(install_folder));
    // A run that can't start counts the same as one that closed nothing.
    return done.ok() && reports_closed(done.value());
}

Status create_shortcut(const std::string& shortcut, const std::string& target, const std::string& working_folder) {
    Result<Finished> done = run_to_end(shortcut_command(shortcut, target, working_folder));
    // Only a run that started and exited with code 0 counts as success; its output is never looked
    // at.
    if (done.ok() && done.value().exit_code == 0) return success();
    return fail("couldn't create the shortcut " + shortcut);
}

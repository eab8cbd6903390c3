#include "removal.h"

#include <array>

#include "console.h"
#include "locations.h"
#include "platform.h"
#include "process.h"
#include "text.h"

namespace {

// Every character with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// The interpreter reads the folder from this variable when the path holds a percent sign.
constexpr const char* FOLDER_VARIABLE = "VEXLO_CONNECT_REMOVE_FOLDER";

}  // namespace

std::string trim_white_space(std::string_view text) {
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (std::string_view ws : WHITE_SPACE) {
            if (text.starts_with(ws)) {
                text.remove_prefix(ws.size());
                trimmed = true;
            }
            if (text.ends_with(ws)) {
                text.remove_suffix(ws.size());
                trimmed = true;
            }
        }
    }
    return std::string(text);
}

bool is_yes(std::string_view answer) {
    std::string trimmed = trim_white_space(utf8_lossy(answer));
    return trimmed.size() == 1 && (trimmed[0] == 'y' || trimmed[0] == 'Y');
}

bool confirm_removal() {
    console_write("  Remove Vexlo Connect from this PC? [y/N] ");
    console_flush();
    return is_yes(console_read_line());
}

std::string folder_removal_command(const std::string& folder) {
    // cmd expands %NAME% even inside double quotes, so such a path travels in the child's
    // environment instead, where its text is taken as it is.
    if (folder.find('%') != std::string::npos) {
        return std::string(FOLDER_REMOVAL_COMMAND_HEAD) + "%" + FOLDER_VARIABLE + "%\"";
    }
    return std::string(FOLDER_REMOVAL_COMMAND_HEAD) + folder + "\"";
}

void schedule_folder_removal() {
    std::string folder = install_dir();
    if (folder.find('%') != std::string::npos) set_env(FOLDER_VARIABLE, folder);
    Command cmd;
    cmd.program = system_program("cmd.exe");
    cmd.raw_args = folder_removal_command(folder);
    cmd.output = StreamMode::null_device;
    cmd.error = StreamMode::null_device;
    cmd.no_window = true;
    (void)start_detached(cmd);
}

#include "removal.h"

#include <array>

#include "console.h"
#include "locations.h"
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

FolderRemoval folder_removal(const std::string& folder) {
    // cmd expands %NAME% even between double quotes, so a path with a percent sign would name
    // another folder. Such a path stays out of the command text: the interpreter starts in
    // the folder above and removes the product's folder by its own name.
    const std::string last = "\\" + std::string(PRODUCT_NAME);
    if (folder.find('%') != std::string::npos && folder.ends_with(last)) {
        return {std::string(FOLDER_REMOVAL_COMMAND_HEAD) + std::string(PRODUCT_NAME) + "\"",
                folder.substr(0, folder.size() - last.size())};
    }
    return {std::string(FOLDER_REMOVAL_COMMAND_HEAD) + folder + "\"", std::nullopt};
}

void schedule_folder_removal() {
    FolderRemoval removal = folder_removal(install_dir());
    Command cmd;
    cmd.program = system_program("cmd.exe");
    cmd.raw_args = removal.command;
    cmd.working_dir = removal.working_dir;
    cmd.output = StreamMode::null_device;
    cmd.error = StreamMode::null_device;
    cmd.no_window = true;
    (void)start_detached(cmd);
}

#include "removal.h"

#include "platform/console.h"
#include "platform/files.h"
#include "locations.h"
#include "base/paths.h"
#include "platform/process.h"
#include "base/text.h"

bool is_yes(std::string_view answer) {
    std::string trimmed = trim_white_space(utf8_lossy(answer));
    return trimmed.size() == 1 && (trimmed[0] == 'y' || trimmed[0] == 'Y');
}

bool confirm_removal() {
    console_write("  Remove Vexlo Connect from this PC? [y/N] ");
    console_flush();
    return is_yes(console_read_line());
}

std::optional<FolderRemoval> folder_removal(const std::string& folder, const std::string& ping) {
    // A process's current folder can't be removed, so the interpreter starts in the folder
    // above. That also keeps the path off its command line, where '%', '!', '^', '&' and a
    // double quote that LOCALAPPDATA may hold would be read as commands or variables.
    std::string last = "\\";
    last += PRODUCT_NAME;
    if (folder.size() <= last.size() || !folder.ends_with(last)) return std::nullopt;
    std::string above = folder.substr(0, folder.size() - last.size());
    // cmd doesn't start in a network folder (\\server\share, also \\?\ forms): it would run
    // in the Windows folder instead, and remove nothing or the wrong folder.
    if (is_unc_or_device_path(above)) return std::nullopt;
    // The system folder's path stays between double quotes, where only '%' is still expanded
    // ('!' too, unless delayed expansion is off, which /v:off sees to).
    for (char c : ping) {
        if (c == '%' || c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    // /d: no AutoRun command from the registry runs first. /s: cmd takes off exactly the
    // outer pair of quotes, whatever the text holds, so the quotes around ping's path and the
    // folder's name stay as written.
    std::string command = "/d /v:off /s /c \"";
    command += quote_program(ping);
    command += " -n 3 127.0.0.1 >nul & rmdir /s /q \"";
    command += PRODUCT_NAME;
    command += "\"\"";
    return FolderRemoval{std::move(command), std::move(above)};
}

void schedule_folder_removal() {
    std::optional<FolderRemoval> removal = folder_removal(install_dir(), system_program("ping.exe"));
    if (!removal || !path_exists(removal->working_dir)) return;
    Command cmd;
    cmd.program = system_program("cmd.exe");
    cmd.raw_args = removal->command;
    cmd.working_dir = removal->working_dir;
    cmd.output = StreamMode::null_device;
    cmd.error = StreamMode::null_device;
    cmd.no_window = true;
    (void)start_detached(cmd);
}

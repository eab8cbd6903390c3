// The setup program: without --uninstall it installs or updates Vexlo Connect from the
// release server; with --uninstall it takes it off this computer again. Both roads are told
// here step by step, with the roads' own messages, their pauses and their exit codes. Each
// step they call lives in the file named for it and prints its own lines: the banner, the
// latest-version line, the progress lines, the confirmation prompt and the failure report.
#include <string>

#include "app_launch.h"
#include "banner.h"
#include "command_line.h"
#include "console_title.h"
#include "download.h"
#include "extract.h"
#include "failure_report.h"
#include "locations.h"
#include "base/paths.h"
#include "release_query.h"
#include "removal.h"
#include "base/result.h"
#include "shell_tasks.h"
#include "uninstall_entry.h"
#include "uninstaller_copy.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {

std::string missing_app_error() { return "the download didn't contain the app"; }

// Success, or the message of the first step that failed; nothing done before it is undone.
Status run_install(const std::string& server) {
    print_banner();
    console_write("  Checking for the latest version...\n");
    const ReleaseInfo release = TRY(fetch_release_info(server));
    const GrowingBuffer package = TRY(download_package(server, release));

    const std::string folder = install_dir();
    if (stop_running_app(folder)) {
        console_write("  Closed Vexlo Connect so it can be updated.\n");
        sleep_ms(1500);
    }
    console_write("  Installing to " + folder + "\n");
    Status created = create_dir_all(folder);
    if (!created.ok()) return fail("can't create " + folder + " (" + created.error() + ")");
    TRY(extract_package(package, folder));

    const std::string app = path_join(folder, APP_EXE);
    if (!path_exists(app)) return fail(missing_app_error());
    const std::string uninstaller = path_join(folder, UNINSTALLER_EXE);
    copy_uninstaller(uninstaller);

    console_write("  Adding shortcuts...\n");
    TRY(create_shortcut(start_menu_shortcut_path(), app, folder));
    TRY(create_shortcut(desktop_shortcut_path(), app, folder));
    register_uninstall(folder, app, uninstaller, release.version, server);

    console_write("\n  Done! Vexlo Connect " + release.version + " is installed. Opening it now...\n");
    TRY(launch_error(launch_app(app, folder)));
    sleep_ms(2000);
    return success();
}

// Reports no failure: every step's outcome is ignored and the next one runs.
void run_uninstall(const Args& args) {
    const bool quiet = find_flag(args, "--quiet");
    print_banner();
    if (!quiet && !confirm_removal()) {
        console_write("  Nothing changed.\n");
        return;
    }
    (void)stop_running_app(install_dir());
    (void)delete_file(start_menu_shortcut_path());
    (void)delete_file(desktop_shortcut_path());
    unregister_uninstall();
    console_write(
        "  Vexlo Connect was removed. Your sign-in and saved messages stay on this PC in case you "
        "reinstall.\n");
    sleep_ms(2000);
    // Last, so that the interpreter's two-second wait begins as the program ends and its
    // rmdir finds neither this executable nor this process's current folder in use.
    schedule_folder_removal();
}

}  // namespace

// Exit code 0 after either road, 1 after a failed install road, once its report has been read.
int main() {
    load_dlls_from_system_folder_only();
    const Args args = program_args();
    set_console_title();
    int exit_code = 0;
    if (find_flag(args, "--uninstall")) {
        run_uninstall(args);
    } else if (Status installed = run_install(server_from_args(args)); !installed.ok()) {
        report_error(installed.error());
        exit_code = 1;
    }
    // Text after the last line feed waits in the console's buffer until it is flushed.
    console_flush();
    return exit_code;
}

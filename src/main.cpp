// The setup program: without --uninstall it installs or updates Vexlo Connect from the
// release server; with --uninstall it takes it off this computer again.
#include <string>

#include "banner.h"
#include "command_line.h"
#include "platform/console.h"
#include "console_title.h"
#include "download.h"
#include "extract.h"
#include "failure_report.h"
#include "platform/files.h"
#include "install_steps.h"
#include "locations.h"
#include "platform/system.h"
#include "platform/process.h"
#include "release_query.h"
#include "removal.h"
#include "result.h"
#include "shell_tasks.h"
#include "uninstall_entry.h"

namespace {

Status run_install(const std::string& server) {
    print_banner();
    console_write("  Checking for the latest version...\n");
    Result<ReleaseInfo> release = fetch_release_info(server);
    if (!release.ok()) return Error{release.error()};
    Result<GrowingBuffer> package = download_package(server, release.value());
    if (!package.ok()) return Error{package.error()};

    const std::string folder = install_dir();
    if (stop_running_app(folder)) {
        console_write("  Closed Vexlo Connect so it can be updated.\n");
        sleep_ms(1500);
    }
    console_write("  Installing to " + folder + "\n");
    Status created = create_dir_all(folder);
    if (!created.ok()) return fail("can't create " + folder + " (" + created.error() + ")");
    Status unpacked = extract_package(package.value(), folder);
    if (!unpacked.ok()) return unpacked;

    const std::string app = path_join(folder, APP_EXE);
    if (!path_exists(app)) return fail(missing_app_error());
    const std::string uninstaller = path_join(folder, UNINSTALLER_EXE);
    copy_uninstaller(uninstaller);

    console_write("  Adding shortcuts...\n");
    Status start_menu = create_shortcut(start_menu_shortcut_path(), app, folder);
    if (!start_menu.ok()) return start_menu;
    Status desktop = create_shortcut(desktop_shortcut_path(), app, folder);
    if (!desktop.ok()) return desktop;
    register_uninstall(folder, app, uninstaller, release.value().version, server);

    console_write("\n  Done! Vexlo Connect " + release.value().version + " is installed. Opening it now...\n");
    Status launched = launch_error(launch_app(app, folder));
    if (!launched.ok()) return launched;
    sleep_ms(2000);
    return success();
}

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
    Command reg;
    reg.program = system_program("reg.exe");
    reg.args = {"delete", std::string(UNINSTALL_KEY), "/f"};
    reg.output = StreamMode::null_device;
    reg.error = StreamMode::null_device;
    (void)run_to_end(reg);
    console_write(
        "  Vexlo Connect was removed. Your sign-in and saved messages stay on this PC in case you "
        "reinstall.\n");
    sleep_ms(2000);
    // Last, so that the interpreter's two-second wait begins as the program ends and its
    // rmdir finds neither this executable nor this process's current folder in use.
    schedule_folder_removal();
}

}  // namespace

int main() {
    Args args = program_args();
    set_console_title();
    if (find_flag(args, "--uninstall")) {
        run_uninstall(args);
    } else {
        Status installed = run_install(server_from_args(args));
        if (!installed.ok()) report_error(installed.error());
    }
    console_flush();
    return 0;
}

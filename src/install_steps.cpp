/*
 * Helpers run between the installer's larger steps. They copy the running executable into place as
 * the uninstaller, start the installed app without waiting for it, and turn a failed start into a
 * message saying the install itself succeeded.
 */
#include "install_steps.h"

#include "paths.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/process.h"

std::string missing_app_error() { return "the download didn't contain the app"; }

void copy_uninstaller(const std::string& uninstaller_path) {
    std::optional<std::string> self = current_exe_path();
    if (!self || same_path(*self, uninstaller_path)) return;
    (void)copy_file_replace(*self, uninstaller_path);
}

Status launch_app(const std::string& app_path, const std::string& install_folder) {
    Command app;
    app.program = app_path;
    app.working_dir = install_folder;
    return start_detached(app);
}

Status launch_error(Status launched) {
    if (launched.ok()) return launched;
    return fail("installed, but couldn't start it (" + launched.error() + ")");
}

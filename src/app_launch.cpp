/*
 * Starts the installed app as a detached process with the install folder as working directory, and
 * wraps a failed start in an installed-but-not-started message.
 */
#include "app_launch.h"

#include "platform/process.h"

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

// The install road's own steps between the parts it calls.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

// "the download didn't contain the app"
std::string missing_app_error();

// Copies the running executable to the uninstaller path, replacing an earlier copy, unless it
// is running from that very file (same_path, paths.h). Failures are ignored.
void copy_uninstaller(const std::string& uninstaller_path);

// Starts the installed application in the install folder and does not wait for it.
Status launch_app(const std::string& app_path, const std::string& install_folder);

// "installed, but couldn't start it ({})" for a failed start.
Status launch_error(Status launched);

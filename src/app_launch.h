// Starting the installed app at the end of the install road.
#pragma once

#include <string>

#include "base/result.h"

// Starts the installed app with no arguments, in the install folder, and does not wait for it.
Status launch_app(const std::string& app_path, const std::string& install_folder);

// "installed, but couldn't start it ({})" for a failed start; success passes through.
Status launch_error(Status launched);

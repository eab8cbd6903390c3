// The install road's own steps between the parts it calls.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

// "the download didn't contain the app"
std::string missing_app_error();

// True when the two paths name the same path component by component: separators of either
// kind, doubled separators and "." components make no difference, nor does the letter case
// of a drive letter; every other difference counts. Nothing on disk is consulted.
bool same_path(std::string_view a, std::string_view b);

// Copies the running executable to the uninstaller path, replacing an earlier copy, unless it
// is running from that very file. Failures are ignored.
void copy_uninstaller(const std::string& uninstaller_path);

// Starts the installed application in the install folder and does not wait for it.
Status launch_app(const std::string& app_path, const std::string& install_folder);

// "installed, but couldn't start it ({})" for a failed start.
Status launch_error(Status launched);

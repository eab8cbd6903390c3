// The copy of the setup program that the uninstall entry starts.
#pragma once

#include <string>

// Copies the running executable to the uninstaller path, replacing an earlier copy, unless it
// is running from that very file (same_path, paths.h) or its own path can't be found. Failures
// are ignored.
void copy_uninstaller(const std::string& uninstaller_path);

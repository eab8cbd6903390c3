// File-system services. Paths are UTF-8 text in the program's own form (backslashes on
// Windows); an operating-system failure's text is os_error_text's (os_error.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

// Creates the folder and every missing folder above it; an existing folder is success.
Status create_dir_all(const std::string& path);

// Creates the file, or truncates an existing one, and writes all the bytes.
Status write_whole_file(const std::string& path, std::span<const uint8_t> bytes);

// Copies a file, replacing the destination when it exists.
Status copy_file_replace(const std::string& from, const std::string& to);

Status delete_file(const std::string& path);

// True when the attributes of the path can be read (links followed).
bool path_exists(const std::string& path);

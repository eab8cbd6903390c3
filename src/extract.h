// Unpacking the downloaded package into the install folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "zip/zip_archive.h"

// The most bytes that one entry may yield; it bounds the memory that one entry takes and lies
// far above the largest file of a real package.
inline constexpr uint64_t ENTRY_LIMIT = uint64_t{1} << 30;

// The positions of the entries that unpacking reads and writes as files: those with a safe
// name (safe_entry_path, paths.h) that does not end in a separator.
std::vector<size_t> file_entries(const ZipArchive& archive);

// The outcome of a file-system step as an error message: the error's own text and nothing
// else ("{message} (os error {code})" for an operating-system error); success stays success.
Status error_text(Status outcome);

// Unpacks the package (read in place) below the install folder, which exists: folders are
// created, files written whole, existing files replaced, nothing else touched. Draws the
// "Unpacking  " progress line after each written file and ends it with a line break.
Status extract_package(std::span<const uint8_t> package, const std::string& install_folder,
                       uint64_t entry_limit = ENTRY_LIMIT);

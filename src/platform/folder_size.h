// The size of a folder's contents, from its listings.
#pragma once

#include <cstdint>
#include <string>

// The bytes of every file below the folder, at any depth, as the listings report them. Links
// and junctions to folders count their own listed size and are not followed. A folder that
// can't be listed counts 0, and so does an empty path.
uint64_t dir_size(const std::string& folder);

// The program's rules for Windows paths, held as UTF-8 text: what separates components, what
// a drive designator is, how a part is joined on, when two paths are the same, how much of a
// path is its root, and which entry names of the package may be written. These rules decide
// where files go, so every place that takes a path apart uses them and none has its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A backslash or a forward slash: Windows takes either. A UTF-8 byte or a UTF-16 unit alike,
// since both separators are ASCII, which neither encoding uses inside another character.
constexpr bool is_separator(char32_t c) { return c == U'\\' || c == U'/'; }

// True when the text begins with a drive designator: an ASCII letter and a colon ("C:").
bool starts_with_drive(std::string_view path);

// True when the path is a drive designator and nothing more ("C:"): the drive's current
// folder, not its root.
bool is_bare_drive(std::string_view path);

// True when the path begins with two separators: a network path (\\server\share), or one of
// the device and verbatim forms (\\.\, \\?\) that begin the same way.
bool is_unc_or_device_path(std::string_view path);

// Appends a relative part with one backslash, none after an empty path, a trailing slash or
// backslash, or a bare drive such as "C:". Nothing else is normalised.
std::string path_join(std::string_view path, std::string_view part);

// The folder that holds what the path names: everything before its last separator
// ("a\b\c.txt" gives "a\b"); empty when the path holds no separator.
std::string_view parent_folder(std::string_view path);

// The path's last component: everything after its last separator ("a\b\c.txt" gives
// "c.txt"); the whole path when it holds no separator.
std::string_view file_name(std::string_view path);

// True when the two paths name the same path component by component: separators of either
// kind, doubled separators and "." components make no difference, nor does the letter case
// of a drive letter; every other difference counts. Nothing on disk is consulted.
bool same_path(std::string_view a, std::string_view b);

// How much of a path names its root, which exists or cannot be made: "C:\", "C:", "\",
// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\"; 0 for a relative path.
size_t root_length(std::string_view path);

// The entry name of a package as a path relative to the install folder, its components
// joined with single backslashes; nullopt when the entry is to be skipped (a NUL, a leading
// separator or drive, a ".." that climbs above the start, or a component that Windows would
// read as another name: one holding a colon, a device name such as NUL or COM1.txt, one
// ending in a dot or a blank).
std::optional<std::string> safe_entry_path(std::string_view entry_name);

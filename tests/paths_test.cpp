#include "base/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(PathJoin, AddsOneBackslashOnlyWhereNeeded) {
    struct Case {
        const char* path;
        const char* part;
        const char* expected;
    };
    const Case cases[] = {
        {"", "a", "a"},
        {"C:\\x", "a", "C:\\x\\a"},
        {"C:\\x\\", "a", "C:\\x\\a"},
        {"C:/x/", "a", "C:/x/a"},
        {"C:", "a", "C:a"},
        {"z:", "a", "z:a"},
        {"1:", "a", "1:\\a"},
        {"CC:", "a", "CC:\\a"},
        {".", "Programs", ".\\Programs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_join(c.path, c.part), c.expected);
    }
}

TEST(SamePath, ComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\A\\Uninstall Vexlo Connect.exe", "C:\\A\\Uninstall Vexlo Connect.exe", true},
        {"C:\\A\\x.exe", "C:/A/x.exe", true},
        {"C:\\A\\\\x.exe", "C:\\A\\x.exe", true},
        {"C:\\A\\.\\x.exe", "C:\\A\\x.exe", true},
        {"c:\\A\\x.exe", "C:\\A\\x.exe", true},
        {"C:\\a\\x.exe", "C:\\A\\x.exe", false},   // folder name case counts
        {"C:\\A\\X.exe", "C:\\A\\x.exe", false},
        {"C:\\A\\..\\A\\x.exe", "C:\\A\\x.exe", false},  // nothing is resolved
        {".\\Programs\\x.exe", "Programs\\x.exe", true},
        {"\\A\\x.exe", "A\\x.exe", false},
        {"\\\\srv\\share\\x.exe", "\\srv\\share\\x.exe", false},
        {"C:\\A\\x.exe", "D:\\A\\x.exe", false},
        {"C:\\A\\x.exe", "C:\\A\\x.exe\\y", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
        EXPECT_EQ(same_path(c.a, c.b), c.same);
        EXPECT_EQ(same_path(c.b, c.a), c.same);
    }
}

TEST(RootLength, CoversTheRootThatExistsOrCannotBeMade) {
    struct Case {
        const char* path;
        size_t length;
    };
    const Case cases[] = {
        {"", 0},
        {"Programs\\x", 0},
        {".\\Programs", 0},
        {"1:\\x", 0},  // no drive letter
        {"C:", 2},
        {"C:x", 2},
        {"c:\\x", 3},
        {"C:/x", 3},
        {"\\", 1},
        {"/x\\y", 1},
        {"\\\\server\\share\\x", 15},
        {"//server/share/x", 15},
        {"\\\\server\\share", 14},
        {"\\\\server", 8},
        {"\\\\s\u00E9rver\\share\\x", 16},  // counted in bytes of UTF-8
        {"\\\\.\\COM1", 8},
        {"\\\\?\\C:\\x", 7},
        {"\\\\?\\C:", 6},
        {"\\??\\C:\\x", 7},
        {"\\\\?\\UNC\\server\\share\\x", 21},
        {"\\\\?\\UNC\\server", 14},
        {"\\\\?\\Volume{1}\\x", 14},
        {"\\\\?\\", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(root_length(c.path), c.length);
    }
}

TEST(PathPrefixes, DriveLettersAndDoubleSeparators) {
    struct Case {
        const char* path;
        bool drive;
        bool bare_drive;
        bool unc_or_device;
    };
    const Case cases[] = {
        {"C:", true, true, false},
        {"z:", true, true, false},
        {"C:\\x", true, false, false},
        {"C:x", true, false, false},
        {"1:", false, false, false},
        {"CC:", false, false, false},
        {"\u00C4:", false, false, false},  // a letter, but not ASCII
        {":", false, false, false},
        {"C", false, false, false},
        {"", false, false, false},
        {"\\\\server\\share", false, false, true},
        {"//server/share", false, false, true},
        {"\\/x", false, false, true},
        {"\\\\?\\C:\\x", false, false, true},
        {"\\x", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(starts_with_drive(c.path), c.drive);
        EXPECT_EQ(is_bare_drive(c.path), c.bare_drive);
        EXPECT_EQ(is_unc_or_device_path(c.path), c.unc_or_device);
    }
}

TEST(ParentFolderAndFileName, SplitAtTheLastSeparator) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    const Case cases[] = {
        {"C:\\Programs\\Vexlo Connect\\a\\b.txt", "C:\\Programs\\Vexlo Connect\\a", "b.txt"},
        {"C:/x\\y/z", "C:/x\\y", "z"},
        {"x\\b.txt", "x", "b.txt"},
        {"\\b.txt", "", "b.txt"},
        {"b.txt", "", "b.txt"},
        {"", "", ""},
        {"a\\b\\", "a\\b", ""},
        {"WindowsPowerShell\\v1.0\\powershell.exe", "WindowsPowerShell\\v1.0", "powershell.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parent_folder(c.path), c.parent);
        EXPECT_EQ(file_name(c.path), c.name);
    }
}

TEST(SafeEntryPath, KeepsRelativeNamesAndSkipsTheRest) {
    struct Case {
        std::string name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"/x", std::nullopt},
        {"\\x", std::nullopt},
        {"C:x", std::nullopt},
        {"C:/x", std::nullopt},
        {"z:\\x", std::nullopt},
        {"//srv/share/x", std::nullopt},
        {"\\\\?\\C:\\x", std::nullopt},
        {"../x", std::nullopt},
        {"..", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"a/d:x", std::nullopt},
        {".", "."},
        {"./", "."},
        {"/", std::nullopt},
        {"a/../b.txt", "a\\..\\b.txt"},
        {"./a.txt", ".\\a.txt"},
        {"././a.txt", ".\\a.txt"},
        {"a//b/./c.txt", "a\\b\\c.txt"},
        {"a\\b.txt", "a\\b.txt"},
        {"a/b.txt", "a\\b.txt"},
        {"dir/", "dir"},
        {"a:", std::nullopt},
        {"\u00FCn\u00EF/\u2591.txt", "\u00FCn\u00EF\\\u2591.txt"},
        // A colon anywhere: a drive, or an alternate data stream of the file or folder before it.
        {"1:x", std::nullopt},
        {":s", std::nullopt},
        {"a/file:s", std::nullopt},
        {"a/file.txt::$DATA", std::nullopt},
        // Device names in any folder, any letter case, with any extension and trailing dots or blanks.
        {"NUL", std::nullopt},
        {"nul.txt", std::nullopt},
        {"AUX.txt", std::nullopt},
        {"Aux .log", std::nullopt},
        {"prn.tar.gz", std::nullopt},
        {"CON", std::nullopt},
        {"a/CONOUT$", std::nullopt},
        {"conin$.txt", std::nullopt},
        {"a/COM1.txt", std::nullopt},
        {"com1..", std::nullopt},
        {"com0", std::nullopt},
        {"x/lpt1", std::nullopt},
        {"lpt1/x.txt", std::nullopt},
        {"LPT9 ", std::nullopt},
        {"COM\u00B9", std::nullopt},
        {"a/lpt\u00B2.log", std::nullopt},
        {"Com\u00B3.txt", std::nullopt},
        {"COM10", "COM10"},
        {"COM\u2074", "COM\u2074"},
        {"COM", "COM"},
        {"console.txt", "console.txt"},
        {"null", "null"},
        {"a/nul_x.txt", "a\\nul_x.txt"},
        {"CONOUT", "CONOUT"},
        {"x.nul", "x.nul"},
        // Trailing dots and blanks, which Windows drops, so that two names would land on one file.
        {"x2. ", std::nullopt},
        {"x2.", std::nullopt},
        {"x2 ", std::nullopt},
        {"dir./x", std::nullopt},
        {"dir /x", std::nullopt},
        {"dir. /", std::nullopt},
        {"...", std::nullopt},
        {"a/.../b", std::nullopt},
        {". ", std::nullopt},
        {".. /x", std::nullopt},
        {" ", std::nullopt},
        {" x", " x"},
        {".x", ".x"},
        {"a/..", "a\\.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("entry name \"" + c.name + "\"");
        EXPECT_EQ(safe_entry_path(c.name), c.expected);
    }
}

}  // namespace

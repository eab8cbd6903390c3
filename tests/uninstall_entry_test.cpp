/*
 * Checks the uninstall registry entry end to end. uninstall_values turns the install folder,
 * program and uninstaller paths, version, server and byte size into nine named, typed rows in a
 * fixed order. reg_add_command and reg_delete_command turn rows into reg.exe invocations. Rows are
 * copied into plain comparable structs so whole lists compare at once and failures print readably.
 * The size row gets its own table covering the full 64-bit range, and the command tests check both
 * the exact command line and the stream and window settings of each Command.
 */
#include "uninstall_entry.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Owning copy of one value row; the defaulted equality lets EXPECT_EQ compare whole vectors at
// once.
struct Row {
    std::string name;
    std::string kind;
    std::string data;
    bool operator==(const Row&) const = default;
};

// Keeps the order of the values, so a row in the wrong position shows up as a mismatch; name and
// kind are converted to std::string explicitly, data is copied as is.
std::vector<Row> rows(const std::vector<UninstallValue>& values) {
    std::vector<Row> out;
    for (const UninstallValue& v : values) out.push_back({std::string(v.name), std::string(v.kind), v.data});
    return out;
}

// gtest finds this overload by argument-dependent lookup in this namespace and uses it to print
// rows in failure messages instead of raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name << " " << row.kind << " [" << row.data << "]"; }

TEST(UninstallValues, AreTheNineRowsInOrder) {
    const std::string folder = "C:\\Users\\Dana\\AppData\\Local\\Programs\\Vexlo Connect";
    std::vector<Row> expected = {
        {"DisplayName", "REG_SZ", "Vexlo Connect"},
        {"DisplayVersion", "REG_SZ", "2.4.1"},
        {"Publisher", "REG_SZ", "Vexlo Industries"},
        {"DisplayIcon", "REG_SZ", folder + "\\vexlo_connect.exe"},
        {"InstallLocation", "REG_SZ", folder},
        {"UninstallString", "REG_SZ", "\"" + folder + "\\Uninstall Vexlo Connect.exe\" --uninstall"},
        {"URLInfoAbout", "REG_SZ", "https://127.0.0.1:8443/base"},
        {"NoModify", "REG_DWORD", "1"},
        {"EstimatedSize", "REG_DWORD", "3"},
    };
    // 3 * 1024 + 1023 is 4095 bytes, one byte short of 4 KiB, so EstimatedSize must read 3: the
    // division truncates instead of rounding.
    EXPECT_EQ(rows(uninstall_values(folder, folder + "\\vexlo_connect.exe", folder + "\\Uninstall Vexlo Connect.exe",
                                    "2.4.1", "https://127.0.0.1:8443/base", 3 * 1024 + 1023)),
              expected);

    // No version and a relative folder: the paths stay as given and the empty version is written.
    const std::string relative = ".\\Programs\\Vexlo Connect";
    // An empty server gives an empty URLInfoAbout row, not a missing one, and zero bytes gives
    // size 0; the list still has nine rows.
    expected = {
        {"DisplayName", "REG_SZ", "Vexlo Connect"},
        {"DisplayVersion", "REG_SZ", ""},
        {"Publisher", "REG_SZ", "Vexlo Industries"},
        {"DisplayIcon", "REG_SZ", relative + "\\vexlo_connect.exe"},
        {"InstallLocation", "REG_SZ", relative},
        {"UninstallString", "REG_SZ", "\"" + relative + "\\Uninstall Vexlo Connect.exe\" --uninstall"},
        {"URLInfoAbout", "REG_SZ", ""},
        {"NoModify", "REG_DWORD", "1"},
        {"EstimatedSize", "REG_DWORD", "0"},
    };
    EXPECT_EQ(rows(uninstall_values(relative, relative + "\\vexlo_connect.exe",
                                    relative + "\\Uninstall Vexlo Connect.exe", "", "", 0)),
              expected);
}

TEST(UninstallValues, EstimatedSizeIsKibRoundedDown) {
    struct Case {
        uint64_t bytes;
        const char* kib;
    };
    // Worked: (5 << 30) + 4095 bytes is 5 * 1024 * 1024 = 5242880 KiB plus 3 whole KiB from the
    // 4095, giving 5242883; UINT64_MAX shifted right by 10 is 2^54 - 1.
    const Case cases[] = {
        {0, "0"},
        {1023, "0"},
        {1024, "1"},
        {1048575, "1023"},
        {1048576, "1024"},
        {(5ull << 30) + 4095, "5242883"},                   // over 4 GiB
        {4ull << 40, "4294967296"},                         // beyond 32 bits, passed on unchanged
        {UINT64_MAX, "18014398509481983"},
    };
    for (const Case& c : cases) {
        // Tags any failure with the byte count of the case.
        SCOPED_TRACE(c.bytes);
        std::vector<UninstallValue> values = uninstall_values("F", "F\\a.exe", "F\\u.exe", "1", "s", c.bytes);
        // Stops the case before values[8] is read when the list has the wrong length.
        ASSERT_EQ(values.size(), 9u);
        EXPECT_EQ(values[8].name, "EstimatedSize");
        EXPECT_EQ(values[8].data, c.kib);
    }
}

TEST(RegAddCommand, PassesNineArgumentsQuotedByThePlatformRules) {
    // reg is run by its full system path, quoted and followed by a space; each expected tail
    // starts after that prefix.
    const std::string reg = "\"" + system_program("reg.exe") + "\" ";
    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VexloConnect";
    std::vector<UninstallValue> values = uninstall_values(
        "C:\\Apps\\Vexlo Connect", "C:\\Apps\\Vexlo Connect\\vexlo_connect.exe",
        "C:\\Apps\\Vexlo Connect\\Uninstall Vexlo Connect.exe", "", "https://example.test", 0);
    struct Case {
        size_t row;
        std::string tail;
    };
    // Empty data becomes "" so /d still receives an argument; UninstallString data, which contains
    // quotes and spaces, is wrapped in quotes with each inner quote backslash-escaped; DWORD data
    // without spaces stays bare.
    const Case cases[] = {
        {0, "add " + key + " /v DisplayName /t REG_SZ /d \"Vexlo Connect\" /f"},
        {1, "add " + key + " /v DisplayVersion /t REG_SZ /d \"\" /f"},
        {5, "add " + key +
                " /v UninstallString /t REG_SZ /d "
                "\"\\\"C:\\Apps\\Vexlo Connect\\Uninstall Vexlo Connect.exe\\\" --uninstall\" /f"},
        {7, "add " + key + " /v NoModify /t REG_DWORD /d 1 /f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Command command = reg_add_command(values[c.row]);
        // Nine arguments, as the tails show: add, the key, /v, name, /t, kind, /d, data, /f.
        EXPECT_EQ(command.args.size(), 9u);
        EXPECT_EQ(build_command_line(command), reg + c.tail);
        // Input is inherited, output and error go to the null device, and there is no working
        // directory or hidden-window flag.
        EXPECT_EQ(command.input, StreamMode::inherit);
        EXPECT_EQ(command.output, StreamMode::null_device);
        EXPECT_EQ(command.error, StreamMode::null_device);
        EXPECT_FALSE(command.working_dir);
        EXPECT_FALSE(command.no_window);
    }
}

TEST(RegDeleteCommand, DeletesTheWholeKeyWithoutAQuestion) {
    Command command = reg_delete_command();
    // With no /v the whole key and every value in it go at once, and /f suppresses the
    // confirmation prompt.
    EXPECT_EQ(build_command_line(command),
              "\"" + system_program("reg.exe") +
                  "\" delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VexloConnect /f");
    EXPECT_EQ(command.input, StreamMode::inherit);
    EXPECT_EQ(command.output, StreamMode::null_device);
    EXPECT_EQ(command.error, StreamMode::null_device);
    EXPECT_FALSE(command.working_dir);
    EXPECT_FALSE(command.no_window);
}

}  // namespace

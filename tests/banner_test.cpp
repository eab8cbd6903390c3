/*
 * Checks that banner_text is the logo built from its rows: a blank line, each row with every '#'
 * drawn as a full block, then a closing blank line.
 */
#include "banner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Banner, DrawsTheLogoColumnByColumn) {
    // Rows as columns: '#' is a full block.
    const std::string rows[] = {
        "   ##   ## #######   Vexlo Connect",
        "   ##   ## ##        Team chat for your desktop",
        "   ##   ## #####",
        "    ## ##  ##        by Vexlo Industries",
        "     ###   #######",
    };
    std::string expected = "\n";
    for (const std::string& row : rows) {
        for (char c : row) expected += c == '#' ? std::string("\u2588") : std::string(1, c);
        expected += "\n";
    }
    // The picture ends with one extra newline after the last row.
    expected += "\n";
    EXPECT_EQ(banner_text(), expected);
}

}  // namespace

#include "progress.h"

#include <gtest/gtest.h>

#include <string>

#include "progress_lines.h"

namespace {

struct LineCase {
    uint64_t done, total;
    std::string expected;
};

TEST(ProgressLine, FormatsBothKindsOfLine) {
    const LineCase cases[] = {
        {400, 1000, "\r  Downloading [" + bar_cells(10) + "]  40%"},
        {1, 3, "\r  Downloading [" + bar_cells(8) + "]  33%"},
        {99, 100, "\r  Downloading [" + bar_cells(24) + "]  99%"},
        {100, 100, "\r  Downloading [" + bar_cells(25) + "] 100%"},
        {3, 100, "\r  Downloading [" + bar_cells(0) + "]   3%"},
        {2999, 3000, "\r  Downloading [" + bar_cells(24) + "]  99%"},
        {250, 100, "\r  Downloading [" + bar_cells(25) + "] 100%"},
        {0, 0, "\r  Downloading 0.0 MB"},
        {1048575, 0, "\r  Downloading 1.0 MB"},
        {1048576, 0, "\r  Downloading 1.0 MB"},
        {7 * 1048576 + 52429, 0, "\r  Downloading 7.1 MB"},
        {7 * 1048576 + 52428, 0, "\r  Downloading 7.0 MB"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
        EXPECT_EQ(progress_line("Downloading", c.done, c.total), c.expected);
    }
}

TEST(ProgressLine, IsFortySixCharactersWideWithATotal) {
    // 46 characters after the carriage return; each cell is three bytes.
    std::string line = progress_line("Unpacking  ", 5, 10);
    EXPECT_EQ(line.size(), 1 + 46 + 2 * BAR_CELLS);
}

// Each call's output, in order, through the real stdout path.
std::string drawn_by(const std::function<void()>& calls) {
    testing::internal::CaptureStdout();
    calls();
    return testing::internal::GetCapturedStdout();
}

TEST(ShowProgress, DrawsOnlyWhenTheSharedKeyChanges) {
    LAST_PROGRESS = ~uint64_t{0};
    std::string out = drawn_by([] {
        show_progress("Downloading", 0, 100);    // first call always draws (key 0)
        show_progress("Downloading", 0, 100);    // same key: nothing
        show_progress("Downloading", 1, 200);    // 0 % again: nothing
        show_progress("Downloading", 100, 100);  // 100
        show_progress("Unpacking  ", 1, 1);      // 100 again: the unpacking draws nothing
        show_progress("Unpacking  ", 7, 100);    // 7
        show_progress("Downloading", 7 << 20, 0);  // 7 MiB is key 7 too: nothing
        show_progress("Downloading", 8 << 20, 0);  // 8
        show_progress("Downloading", 101, 100);  // 101: full line again
        show_progress("Downloading", 102, 100);  // 102
    });
    EXPECT_EQ(out, progress_line("Downloading", 0, 100) + progress_line("Downloading", 100, 100) +
                       progress_line("Unpacking  ", 7, 100) + progress_line("Downloading", 8 << 20, 0) +
                       progress_line("Downloading", 101, 100) + progress_line("Downloading", 102, 100));
    EXPECT_EQ(LAST_PROGRESS.load(), 102u);
}

}  // namespace

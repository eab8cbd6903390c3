/*
 * These tests check extract_package, which unpacks a zip held in memory into an install folder,
 * prints progress bars and returns a Status. Each test builds an archive with build_zip and
 * unpacks it through the fixture's unpack helper, which captures stdout. It then compares the
 * error text, the console output and the whole tree under a temporary root. Progress expectations
 * depend on the LAST_PROGRESS value that SetUp sets before every test. Some tests also call
 * open_zip_archive, file_entries and reserve_for_archive directly, to check which entries are
 * chosen and how much room is reserved.
 */
#include "extract.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "platform/os_error.h"
#include "progress.h"
#include "progress_lines.h"
#include "zip_builder.h"

namespace {

using namespace zip_test;
namespace fs = std::filesystem;

// Binary mode keeps the bytes exact, so the comparisons against archive data see no newline
// translation.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // the file before the next step reads or unpacks over it.
    std::ofstream(path, std::ios::binary) << content;
}

// A fresh install folder below a temporary root, so that anything written beside it shows.
class Unpacking : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so it needs a writable array, and afterwards
        // pattern holds the path of the folder it created.
        char pattern[] = "/tmp/vexlo-extract-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The root is the parent of install, so tree() also reveals anything an entry name manages
        // to write beside the install folder.
        root_ = pattern;
        install_ = root_ / "install";
        fs::create_directory(install_);
        LAST_PROGRESS = 7;  // as a download without a total that ended in its eighth MiB leaves it
    }
    // remove_all clears the whole root, including anything written outside install.
    void TearDown() override { fs::remove_all(root_); }

    // Unpacks into the install folder; the console output lands in `output_`.
    Status unpack(const TestArchive& archive, uint64_t limit = ENTRY_LIMIT) {
        // Capture must begin before the call and be collected after it; GetCapturedStdout ends the
        // capture, so every unpack replaces output_.
        testing::internal::CaptureStdout();
        Status result = extract_package(archive.span(), install_.string(), limit);
        output_ = testing::internal::GetCapturedStdout();
        return result;
    }

    // Everything below the temporary root, folders marked with a trailing slash.
    std::set<std::string> tree() const {
        std::set<std::string> found;
        // The set sorts the paths, so the order in which extract_package creates them does not
        // matter; the trailing slash tells a folder from a file of the same name.
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(root_)) {
            found.insert(fs::relative(item.path(), root_).string() + (item.is_directory() ? "/" : ""));
        }
        return found;
    }

    // The joiner is a backslash because that is the path text extract_package puts in its error
    // messages, as the expectation in FileEntryOntoAnExistingFolderCannotBeWritten shows.
    std::string destination(const std::string& relative) const { return install_.string() + "\\" + relative; }

    fs::path root_;
    fs::path install_;
    std::string output_;
};

TEST_F(Unpacking, WritesFoldersAndFilesWithProgressAfterEachFile) {
    TestArchive archive = build_zip({{.name = "docs/"},
                                     {.name = "docs/readme.txt", .data = "read me", .method = 8},
                                     {.name = "vexlo_connect.exe", .data = "MZ program"},
                                     {.name = "locales/"}});
    Status result = unpack(archive);
    ASSERT_TRUE(result.ok()) << result.error();
    // There is one bar per written file, then a single line break that ends the bar line; the
    // folder entries add no bar of their own.
    EXPECT_EQ(output_, bar_line("Unpacking  ", 50) + bar_line("Unpacking  ", 75) + "\n");
    EXPECT_EQ(tree(), (std::set<std::string>{"install/", "install/docs/", "install/docs/readme.txt",
                                             "install/vexlo_connect.exe", "install/locales/"}));
    EXPECT_EQ(read_file(install_ / "docs/readme.txt"), "read me");
    EXPECT_EQ(read_file(install_ / "vexlo_connect.exe"), "MZ program");
}

TEST_F(Unpacking, EmptyArchivePrintsTheLineBreakAlone) {
    Status result = unpack(build_zip({}));
    ASSERT_TRUE(result.ok()) << result.error();
    // Even with nothing to unpack, a successful run prints the closing line break.
    EXPECT_EQ(output_, "\n");
    EXPECT_EQ(tree(), std::set<std::string>{"install/"});
}

TEST_F(Unpacking, SingleFileAfterAFullDownloadDrawsNoLine) {
    // Progress already stands at 100, so the single file's 100 percent repeats the last drawn
    // value and no bar is printed.
    LAST_PROGRESS = 100;
    Status result = unpack(build_zip({{.name = "vexlo_connect.exe", .data = "MZ"}}));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(output_, "\n");
    EXPECT_EQ(read_file(install_ / "vexlo_connect.exe"), "MZ");
}

TEST_F(Unpacking, RefusedArchiveIsADamagedDownload) {
    TestArchive page;
    page.bytes = "<html><body>Service unavailable</body></html>";
    // Three names for one deflate stream, which would unpack it three times.
    TestArchive shared = build_zip({{.name = "a.bin", .data = std::string(100000, 'a'), .method = 8},
                                    {.name = "b.bin", .data = std::string(100000, 'a'), .method = 8},
                                    {.name = "c.bin", .data = std::string(100000, 'a'), .method = 8}});
    // Offset 42 of a central directory record holds the local header offset, so zeroing it for
    // records 1 and 2 points all three entries at the first entry's data.
    for (size_t record : {1, 2}) put32(shared.bytes, shared.central_offsets[record] + 42, 0);
    struct Case {
        const char* what;
        TestArchive archive;
        std::string expected;
    };
    const Case cases[] = {
        {"a web page", page, "the download is damaged (invalid Zip archive: Could not find EOCD)"},
        {"entries that share data", shared, "the download is damaged (invalid Zip archive: Local file entries overlap)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Status result = unpack(c.archive);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.expected);
        // Both archives are rejected before any bar is drawn or any file is written.
        EXPECT_EQ(output_, "");
        EXPECT_EQ(tree(), std::set<std::string>{"install/"});
    }
}

TEST_F(Unpacking, HostileNamesNeverLeaveTheInstallFolder) {
    std::vector<TestEntry> entries;
    // Every one of these names is skipped without failing the unpacking; the test still expects
    // success and an install folder holding only the good names.
    for (std::string name : {"../escape.txt", "..\\escape2.txt", "/absolute.txt", "\\rooted.txt", "C:drive.txt",
                             "C:/drive2.txt", "//server/share/unc.txt", "a/../../up.txt", "a\\..\\..\\up2.txt",
                             "a/d:stream.txt", "", "../", "x/../../"}) {
        entries.push_back({.name = name, .data = "bad"});
    }
    // The explicit length keeps the bytes after the embedded NUL, which a plain literal would cut
    // off.
    entries.push_back({.name = std::string("nul\0.txt", 8), .data = "bad"});
    // Names that Windows reads as devices, streams or other names.
    for (std::string name : {"NUL", "AUX.txt", "a/COM1.txt", "x/lpt1", "CON", "a/CONOUT$", "a/file:s", ":s", "x2. "}) {
        entries.push_back({.name = name, .data = "bad"});
    }
    entries.push_back({.name = "x2", .data = "good", .method = 8});
    entries.push_back({.name = "a/../inside.txt", .data = "1"});
    entries.push_back({.name = "./dot.txt", .data = "2"});
    // Empty parts and "." parts are dropped, which leaves b/c/deep.txt.
    entries.push_back({.name = "b//c/./deep.txt", .data = "3"});
    // The backslash is taken as a separator, which makes folder d and d/back.txt.
    entries.push_back({.name = "d\\back.txt", .data = "4"});
    Status result = unpack(build_zip(entries));
    ASSERT_TRUE(result.ok()) << result.error();
    // a/../inside.txt needs no folder a: the path is resolved by its text.
    EXPECT_EQ(tree(), (std::set<std::string>{"install/", "install/x2", "install/inside.txt", "install/dot.txt",
                                             "install/b/", "install/b/c/", "install/b/c/deep.txt", "install/d/",
                                             "install/d/back.txt"}));
    EXPECT_EQ(read_file(install_ / "b/c/deep.txt"), "3");
    EXPECT_EQ(read_file(install_ / "x2"), "good");
}

TEST(FileEntries, AreTheSafeNamesThatAreNoFolders) {
    TestArchive archive = build_zip({{.name = "../x", .data = "x"}, {.name = "dir/"}, {.name = "a.txt", .data = "a"},
                                     {.name = "NUL", .data = "n"}, {.name = "dir/b.txt", .data = "b"},
                                     {.name = "x2. ", .data = "x"}, {.name = "dir", .data = ""}});
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Entries 0, 3 and 5 have unsafe names and entry 1 is a folder. Entry 6, "dir", is kept as a
    // file even though a folder entry "dir/" precedes it.
    EXPECT_EQ(file_entries(opened.value()), (std::vector<size_t>{2, 4, 6}));
}

// A package of a hundred-odd bytes whose only entry, skipped, declares 0xFFFFFFFE bytes.
TEST_F(Unpacking, SkippedEntryReservesNothing) {
    TestArchive archive = build_zip({{.name = "../x", .data = "x", .method = 8}});
    // Offsets 20 and 24 of a central record are the compressed and uncompressed sizes, so the
    // entry claims almost 4 GiB.
    put32(archive.bytes, archive.central_offsets[0] + 20, 0xFFFFFFFE);
    put32(archive.bytes, archive.central_offsets[0] + 24, 0xFFFFFFFE);
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    ASSERT_TRUE(opened.ok()) << opened.error();
    EntryBuffer buffer;
    // Only the entries that file_entries returns are counted, and "../x" is not among them, so
    // capacity stays 0 despite the huge declared size.
    reserve_for_archive(buffer, opened.value(), file_entries(opened.value()), ENTRY_LIMIT);
    EXPECT_EQ(buffer.capacity, 0u);

    Status result = unpack(archive);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(output_, "\n");
    EXPECT_EQ(tree(), std::set<std::string>{"install/"});
}

TEST_F(Unpacking, DuplicateNameIsWrittenOnceWithTheLastData) {
    Status result = unpack(build_zip({{.name = "app.dll", .data = "first"},
                                      {.name = "other.dll", .data = "other"},
                                      {.name = "app.dll", .data = "last", .method = 8}}));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(install_ / "app.dll"), "last");
    // The first app.dll draws no bar, so the two bars stand for the two files actually written.
    EXPECT_EQ(output_, bar_line("Unpacking  ", 50) + bar_line("Unpacking  ", 100) + "\n");
}

TEST_F(Unpacking, ReplacesExistingFilesAndLeavesOthersAlone) {
    // The old content is longer than "new", so the read-back also shows that the file was
    // truncated rather than partly overwritten.
    write_file(install_ / "app.dll", "an older and longer version of the file");
    write_file(install_ / "settings.json", "{\"user\": true}");
    fs::create_directory(install_ / "docs");
    // A folder entry over an existing folder is accepted, so the run still succeeds.
    Status result = unpack(build_zip({{.name = "app.dll", .data = "new"}, {.name = "docs/", .data = ""}}));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(install_ / "app.dll"), "new");
    EXPECT_EQ(read_file(install_ / "settings.json"), "{\"user\": true}");
}

TEST_F(Unpacking, FileEntryOntoAnExistingFolderCannotBeWritten) {
    fs::create_directory(install_ / "resources");
    Status result = unpack(build_zip({{.name = "resources", .data = ""}}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "can't write " + destination("resources") + " (" + os_error_text(EISDIR) +
                                  "). Is Vexlo Connect still open?");
    EXPECT_EQ(output_, "");
}

TEST_F(Unpacking, FolderThatCannotBeCreatedGivesTheErrorAlone) {
    struct Case {
        const char* what;
        std::vector<TestEntry> entries;
    };
    const Case cases[] = {
        {"folder entry over a file", {{.name = "lib", .data = "file"}, {.name = "lib/"}}},
        {"parent folder over a file", {{.name = "lib", .data = "file"}, {.name = "lib/x.dll", .data = "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves a file named lib behind, so it is removed to give the second case
        // the same starting state.
        fs::remove_all(install_ / "lib");
        Status result = unpack(build_zip(c.entries));
        ASSERT_FALSE(result.ok());
        // The error here is the bare OS text, with no "can't write" prefix and no hint about the
        // program being open.
        EXPECT_EQ(result.error(), os_error_text(EEXIST));
    }
}

// A file entry that fails while being read: the entries before it stay written, none after it is
// touched, its destination keeps what it held, and the error is the reader's text alone.
TEST_F(Unpacking, FailedEntryEndsTheUnpacking) {
    // The text is exactly the 5000-byte limit passed to unpack below, so text + "q" is one byte
    // over it.
    const std::string text(5000, 'q');
    struct Case {
        const char* what;
        TestEntry entry;
        std::string expected;  // NAME stands for the entry's name
    };
    const Case cases[] = {
        {"CRC-32 mismatch", {.name = "sub/dir/bad.bin", .data = text, .method = 8, .crc = 7}, "Invalid checksum"},
        {"corrupt deflate data", {.name = "sub/dir/bad.bin", .data = text, .method = 8, .compressed = "\xFF\xFF"},
         "corrupt deflate stream"},
        {"deflate data cut short", {.name = "sub/dir/bad.bin", .data = text, .method = 8, .compressed = deflate_raw(text).substr(0, 8)},
         "incomplete deflate stream"},
        {"encrypted", {.name = "sub/dir/bad.bin", .data = text, .flags = 1},
         "unsupported Zip archive: Password required to decrypt file"},
        {"unsupported method", {.name = "sub/dir/bad.bin", .data = text, .method = 14, .compressed = "lzma"},
         "unsupported Zip archive: Compression method not supported"},
        {"above the entry limit", {.name = "sub/dir/bad.bin", .data = text + "q", .method = 8},
         "NAME is larger than the limit of 5000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The install folder is rebuilt for each case, so the sub/dir check at the end sees only
        // what this case created.
        fs::remove_all(install_);
        fs::create_directory(install_);
        write_file(install_ / "existing.bin", "kept");
        TestEntry overwrite = c.entry;
        overwrite.name = "existing.bin";
        // Each case runs twice: once into a new nested path, and once over existing.bin, to check
        // that a failed entry leaves an old file's content in place.
        for (const TestEntry& failing : {c.entry, overwrite}) {
            Status result = unpack(build_zip({{.name = "before.txt", .data = "before"}, failing,
                                              {.name = "after.txt", .data = "after"}}),
                                   5000);
            ASSERT_FALSE(result.ok());
            std::string expected = c.expected;
            // Only the limit case contains NAME; its message names the failing entry, which
            // differs between the two runs.
            if (size_t at = expected.find("NAME"); at != std::string::npos) expected.replace(at, 4, failing.name);
            EXPECT_EQ(result.error(), expected);
            EXPECT_EQ(read_file(install_ / "before.txt"), "before");
            EXPECT_FALSE(fs::exists(install_ / "after.txt"));
            EXPECT_FALSE(fs::exists(install_ / "sub/dir/bad.bin"));
            EXPECT_EQ(read_file(install_ / "existing.bin"), "kept");
        }
        // The messages mentioning "Zip archive" come from checks made before any folder is
        // created. The other errors happen while the data is read, after sub/dir already exists.
        bool checked_on_read = c.expected.find("Zip archive") == std::string::npos;
        // Folders are made before the data is read; the access checks come before both.
        EXPECT_EQ(fs::is_directory(install_ / "sub/dir"), checked_on_read);
    }
}

}  // namespace

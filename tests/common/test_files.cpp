#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "platform/fs.h"
#include "tessera/host_config.h"
#include "text_test_support.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;
using testing_support::TempLog;

using test::make_temp_dir;
using test::read_file;
using test::write_file;

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(log.ready());
        dir = make_temp_dir("/tmp");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { test::remove_tree(dir); }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    TempLog log;
    std::string dir;
};

// --- handles ---------------------------------------------------------------

TEST_F(FilesTest, SecondOpenOfAnOpenHandleIsRefusedByItsState) {
    struct Case {
        const char* how;
        bool records;
        TextMode text_mode;
        RecordMode record_mode;
        const char* state_words;
    };
    const Case cases[] = {
        {"text read", false, TextMode::read, RecordMode::read, "reading"},
        {"text rewrite", false, TextMode::rewrite, RecordMode::read, "writing"},
        {"text append", false, TextMode::append, RecordMode::read, "writing"},
        {"records read", true, TextMode::read, RecordMode::read, "reading"},
        {"records update", true, TextMode::read, RecordMode::update, "reading and writing"},
        {"records rewrite", true, TextMode::read, RecordMode::rewrite, "reading and writing"},
    };
    for (const auto& c : cases) {
        const std::string path = at("held.txt");
        write_file(path, "kept\r\n");
        const std::string log_before = read_file(log.file.path());
        const uint16_t count = open_file_count();
        bool again = true;
        if (c.records) {
            RecordHandle handle;
            ASSERT_TRUE(open_records(log.file, handle, path, c.record_mode, 1, false)) << c.how;
            again = open_records(log.file, handle, path, RecordMode::rewrite, 1, true);
            EXPECT_EQ(open_file_count(), count + 1) << c.how;
            EXPECT_TRUE(close_records(log.file, handle, false)) << c.how;
        } else {
            TextHandle handle;
            ASSERT_TRUE(open_text(log.file, handle, path, c.text_mode, false)) << c.how;
            again = open_text(log.file, handle, path, TextMode::rewrite, true);
            EXPECT_EQ(open_file_count(), count + 1) << c.how;
            EXPECT_TRUE(close_text(log.file, handle, false)) << c.how;
        }
        EXPECT_FALSE(again) << c.how;
        EXPECT_EQ(open_file_count(), count) << c.how;
        const std::string logged = read_file(log.file.path()).substr(log_before.size());
        EXPECT_NE(logged.find(std::string("  File ") + path + " already open for " + c.state_words +
                              ", send message to author!!"),
                  std::string::npos)
            << c.how << ": " << logged;
        if (c.records && c.record_mode == RecordMode::rewrite) continue;  // the first open emptied it
        if (c.text_mode == TextMode::rewrite && !c.records) continue;
        EXPECT_EQ(read_file(path), "kept\r\n") << c.how << ": the refused open must not touch the file";
    }
}

TEST_F(FilesTest, ClosingTwiceLogsAndCountsOnce) {
    const uint16_t count = open_file_count();
    TextHandle text;
    ASSERT_TRUE(open_text(log.file, text, at("a.txt"), TextMode::rewrite, true));
    RecordHandle records;
    ASSERT_TRUE(open_records(log.file, records, at("b.dat"), RecordMode::rewrite, 4, true));
    EXPECT_EQ(open_file_count(), count + 2);
    EXPECT_TRUE(close_text(log.file, text, false));
    EXPECT_TRUE(close_records(log.file, records, false));
    EXPECT_EQ(open_file_count(), count);
    EXPECT_FALSE(close_text(log.file, text, false));
    EXPECT_FALSE(close_records(log.file, records, false));
    EXPECT_EQ(open_file_count(), count);
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "!File already closed, send message to author!!");
    EXPECT_EQ(lines[1], "!File already closed, send message to author!!");
}

TEST_F(FilesTest, CountNeverGoesBelowZero) {
    const uint16_t saved = open_file_count();
    open_file_count() = 0;
    TextHandle handle;
    ASSERT_TRUE(open_text_quiet(handle, at("q.txt"), TextMode::append, true));
    EXPECT_EQ(open_file_count(), 1);
    open_file_count() = 0;  // as if counted wrongly elsewhere
    EXPECT_TRUE(close_text_quiet(handle));
    EXPECT_EQ(open_file_count(), 0);
    open_file_count() = saved;
}

TEST_F(FilesTest, OpenModesCreateOnlyWhenAsked) {
    struct Case {
        const char* how;
        bool records;
        TextMode text_mode;
        RecordMode record_mode;
        bool create_missing;
        bool opens;
    };
    const Case cases[] = {
        {"text read", false, TextMode::read, RecordMode::read, false, false},
        {"text read, create", false, TextMode::read, RecordMode::read, true, true},
        {"text append", false, TextMode::append, RecordMode::read, false, false},
        {"text append, create", false, TextMode::append, RecordMode::read, true, true},
        {"text rewrite", false, TextMode::rewrite, RecordMode::read, false, true},
        {"records read", true, TextMode::read, RecordMode::read, false, false},
        {"records read, create", true, TextMode::read, RecordMode::read, true, true},
        {"records update creates anyway", true, TextMode::read, RecordMode::update, false, true},
        {"records rewrite", true, TextMode::read, RecordMode::rewrite, false, true},
    };
    for (const auto& c : cases) {
        const std::string path = at("new.bin");
        fs::remove(path);
        const uint16_t count = open_file_count();
        bool opened;
        if (c.records) {
            RecordHandle handle;
            opened = open_records(log.file, handle, path, c.record_mode, 2, c.create_missing);
            if (opened) {
                EXPECT_TRUE(close_records(log.file, handle, false));
            }
        } else {
            TextHandle handle;
            opened = open_text(log.file, handle, path, c.text_mode, c.create_missing);
            if (opened) {
                EXPECT_TRUE(close_text(log.file, handle, false));
            }
        }
        EXPECT_EQ(opened, c.opens) << c.how;
        EXPECT_EQ(fs::exists(path), c.opens) << c.how;
        EXPECT_EQ(open_file_count(), count) << c.how;
    }
    EXPECT_TRUE(log.messages().empty()) << "a failed open logs nothing";
}

TEST_F(FilesTest, UpdateModeAppendsRecordsToAnExistingFile) {
    const std::string path = at("records.dat");
    RecordHandle handle;
    ASSERT_TRUE(open_records(log.file, handle, path, RecordMode::update, 3, false));
    EXPECT_TRUE(write_records(handle, "abcdef", 2));
    ASSERT_TRUE(close_records(log.file, handle, false));
    ASSERT_TRUE(open_records(log.file, handle, path, RecordMode::update, 3, false));
    EXPECT_TRUE(write_records(handle, "ghi", 1));
    ASSERT_TRUE(close_records(log.file, handle, false));
    EXPECT_EQ(read_file(path), "abcdefghi");

    write_file(path, "1234567");  // two whole records and a partial one
    ASSERT_TRUE(open_records(log.file, handle, path, RecordMode::read, 3, false));
    char buffer[9] = {};
    EXPECT_EQ(read_records(handle, buffer, 3), 2u);
    EXPECT_EQ(std::string(buffer, 6), "123456");
    EXPECT_FALSE(write_records(handle, "xyz", 1)) << "a read handle does not write";
    ASSERT_TRUE(close_records(log.file, handle, false));
}

TEST_F(FilesTest, LinesAreWrittenWithCrLfAndReadWithEitherEnd) {
    const std::string path = at("lines.txt");
    TextHandle out;
    ASSERT_TRUE(open_text(log.file, out, path, TextMode::rewrite, true));
    EXPECT_TRUE(write_line(out, "first"));
    EXPECT_TRUE(write_line(out, ""));
    EXPECT_TRUE(write_text(out, "partial"));
    EXPECT_TRUE(write_line(out, " line"));
    ASSERT_TRUE(close_text(log.file, out, false));
    EXPECT_EQ(read_file(path), "first\r\n\r\npartial line\r\n");

    ASSERT_TRUE(open_text(log.file, out, path, TextMode::append, false));
    EXPECT_TRUE(write_line(out, "appended"));
    ASSERT_TRUE(close_text(log.file, out, false));
    EXPECT_EQ(read_file(path), "first\r\n\r\npartial line\r\nappended\r\n");

    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    const std::string long_line(150000, 'x');  // longer than any read-ahead block
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"mixed\r\nends\nhere", {"mixed", "ends", "here"}},
        {long_line + "\r\nshort\r\n" + long_line, {long_line, "short", long_line}},
    };
    for (const auto& c : cases) {
        write_file(path, c.content);
        TextHandle in;
        ASSERT_TRUE(open_text(log.file, in, path, TextMode::read, false));
        std::vector<std::string> lines;
        std::string line;
        while (read_line(in, line)) lines.push_back(line);
        EXPECT_FALSE(read_line(in, line)) << "the end stays the end";
        EXPECT_FALSE(write_line(in, "no")) << "a read handle does not write";
        ASSERT_TRUE(close_text(log.file, in, false));
        EXPECT_EQ(lines, c.lines) << "content of " << c.content.size() << " bytes";
    }
}

// A write that fails is reported by the write and again by the close, with the
// platform's error number (28: no space left on the device).
TEST_F(FilesTest, WriteErrorIsReportedByTheClose) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const uint16_t count = open_file_count();
    TextHandle handle;
    ASSERT_TRUE(open_text(log.file, handle, "/dev/full", TextMode::append, false));
    EXPECT_FALSE(write_line(handle, "lost"));
    EXPECT_FALSE(close_text(log.file, handle, false));
    EXPECT_EQ(open_file_count(), count) << "the descriptor is released all the same";
    EXPECT_EQ(log.messages(), std::vector<std::string>{"!Error closing file #28"});
}

TEST_F(FilesTest, QuietOpenLogsNothing) {
    const uint16_t count = open_file_count();
    TextHandle handle;
    EXPECT_FALSE(open_text_quiet(handle, at("none.txt"), TextMode::read, false));
    ASSERT_TRUE(open_text_quiet(handle, at("quiet.txt"), TextMode::append, true));
    EXPECT_EQ(open_file_count(), count + 1);
    EXPECT_FALSE(open_text_quiet(handle, at("quiet.txt"), TextMode::append, true));
    EXPECT_TRUE(write_line(handle, "x"));
    EXPECT_TRUE(close_text_quiet(handle));
    EXPECT_FALSE(close_text_quiet(handle));
    EXPECT_EQ(open_file_count(), count);
    EXPECT_EQ(read_file(at("quiet.txt")), "x\r\n");
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(FilesTest, EmptyNameKeepsTheBoundName) {
    TextHandle handle;
    ASSERT_TRUE(open_text(log.file, handle, at("bound.txt"), TextMode::rewrite, true));
    write_line(handle, "one");
    ASSERT_TRUE(close_text(log.file, handle, false));
    ASSERT_TRUE(open_text(log.file, handle, "", TextMode::append, false));
    write_line(handle, "two");
    ASSERT_TRUE(close_text(log.file, handle, false));
    EXPECT_EQ(read_file(at("bound.txt")), "one\r\ntwo\r\n");
}

// --- deleting --------------------------------------------------------------

TEST_F(FilesTest, CloseWithEraseRemovesReadOnlyFiles) {
    const std::string path = at("ro.txt");
    write_file(path, "x");
    chmod(path.c_str(), 0444);
    TextHandle handle;
    ASSERT_TRUE(open_text(log.file, handle, path, TextMode::read, false));
    EXPECT_TRUE(close_text(log.file, handle, true));
    EXPECT_FALSE(fs::exists(path));

    write_file(path, "y");
    chmod(path.c_str(), 0444);
    EXPECT_TRUE(delete_file(log.file, path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(delete_file(log.file, path));
}

TEST_F(FilesTest, DeleteMatchingTakesHiddenAndReadOnlyFilesButNoDirectories) {
    for (const char* name : {"a.tic", "B.TIC", ".hidden.tic", "keep.txt"}) write_file(at(name), "x");
    chmod(at("B.TIC").c_str(), 0444);
    fs::create_directory(at("dir.tic"));
    EXPECT_TRUE(delete_matching(log.file, at("*.tic")));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"dir.tic", "keep.txt"}));
    EXPECT_FALSE(delete_matching(log.file, at("*.tic"))) << "nothing left to delete";
    EXPECT_TRUE(delete_matching(log.file, at("keep.txt")));
    EXPECT_FALSE(delete_matching(log.file, at("keep.txt")));
}

// --- make_path -------------------------------------------------------------

TEST_F(FilesTest, MakePathCreatesEveryComponentAndKeepsTheWorkingDirectory) {
    const std::string cwd = fs::current_path().string();
    EXPECT_TRUE(make_path(at("a/b/c/")));
    EXPECT_TRUE(fs::is_directory(at("a/b/c")));
    EXPECT_TRUE(make_path(at("a/b/c"))) << "an existing path is fine";
    EXPECT_EQ(fs::current_path().string(), cwd);

    // Relative to the working directory.
    fs::current_path(dir);
    EXPECT_TRUE(make_path("rel/x//y"));
    EXPECT_TRUE(fs::is_directory(at("rel/x/y")));
    EXPECT_EQ(fs::current_path().string(), dir);
    fs::current_path(cwd);

    // A file in the way of a component: nothing below it, working directory kept.
    write_file(at("file"), "x");
    EXPECT_FALSE(make_path(at("file/sub/deeper")));
    EXPECT_FALSE(fs::exists(at("file/sub")));
    EXPECT_EQ(fs::current_path().string(), cwd);
    EXPECT_FALSE(make_path(""));
}

}  // namespace
}  // namespace tessera

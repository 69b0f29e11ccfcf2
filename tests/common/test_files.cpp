#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

std::string open_tag() {
    return " [Open: " + std::to_string(open_file_count()) + "]";
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(log.ready());
        dir = make_temp_dir("/tmp");
        ASSERT_FALSE(dir.empty());
        copy_failed() = false;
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

// --- replacement guard -----------------------------------------------------

TEST_F(FilesTest, ReplaceGuardRefusesMasksThatMatchAWholeDirectory) {
    struct Case {
        const char* mask;
        bool guard;
        std::vector<std::string> left;      // files left in the directory
        std::vector<std::string> messages;  // besides nothing
    };
    const std::vector<std::string> all = {"FILE1.ZIP", "file2.zip", "other.zip", "readme.txt"};
    const std::string d = "DIR";  // stands for the directory in the expected messages
    const Case cases[] = {
        {"*.*", true, all, {"!Cuttle(tm): *.* detected, replace skipped!"}},
        {"*.ZIP", true, all, {"!Cuttle(tm): *.* detected, replace skipped!"}},
        {"????????.ZIP", true, all, {"!Cuttle(tm): *.* detected, replace skipped!"}},
        {"*", true, all, {"!Cuttle(tm): *.* detected, replace skipped!"}},
        {"", true, all, {}},
        {"FILE*.ZIP",
         true,
         {"other.zip", "readme.txt"},
         {"ICuttle(tm): Kill replace file: DIR/FILE1.ZIP", "ICuttle(tm): Kill replace file: DIR/file2.zip"}},
        {"nomatch.*", true, all, {}},
        {"*.ZIP",
         false,
         {"readme.txt"},
         {"DCuttle(tm) disabled!", "ICuttle(tm): Kill replace file: DIR/FILE1.ZIP",
          "ICuttle(tm): Kill replace file: DIR/file2.zip", "ICuttle(tm): Kill replace file: DIR/other.zip"}},
        {"../*", true, all, {}},
    };
    for (const auto& c : cases) {
        const std::string area = make_temp_dir(dir);
        ASSERT_FALSE(area.empty());
        for (const auto& name : all) write_file(area + "/" + name, "old");
        fs::create_directory(area + "/sub.zip");  // a directory is never taken for a file
        fs::remove(log.file.path());
        log.config.replace_guard = c.guard ? 1 : 0;
        replace_matching(log.file, log.config, area, c.mask);
        auto left = names_in(area);
        left.erase(std::find(left.begin(), left.end(), "sub.zip"));
        EXPECT_EQ(left, c.left) << c.mask;
        auto messages = log.messages();
        for (auto& m : messages)
            if (m.find(area) != std::string::npos) m.replace(m.find(area), area.size(), d);
        // The order of the directory is not fixed; the refusal of the directory entry
        // is not a deletion.
        std::erase_if(messages, [](const std::string& m) { return m.find("sub.zip") != std::string::npos; });
        std::sort(messages.begin(), messages.end());
        auto expected = c.messages;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(messages, expected) << c.mask;
    }
    EXPECT_TRUE(fs::exists(at("../" + fs::path(dir).filename().string()))) << "never climbs out";
}

// --- copy_file -------------------------------------------------------------

LinkRecord link_with_replace(bool may_replace) {
    LinkRecord link;
    link.flags.may_replace = may_replace ? 1 : 0;
    return link;
}

struct CopyCase {
    const char* how;
    bool other_filesystem;
    bool use_rename;
    bool move;
    bool source_stays;
};

class CopyTest : public FilesTest {
protected:
    // The destination area: under /tmp or on /dev/shm, another file system.
    std::string area(bool other_filesystem) {
        if (!other_filesystem) return make_temp_dir(dir);
        std::string shm = make_temp_dir("/dev/shm");
        if (!shm.empty()) cleanup.push_back(shm);
        return shm;
    }
    void TearDown() override {
        for (const auto& d : cleanup) test::remove_tree(d);
        FilesTest::TearDown();
    }
    std::vector<std::string> cleanup;
};

TEST_F(CopyTest, CopyAndMoveWithinAndAcrossFileSystems) {
    const CopyCase cases[] = {
        {"copy, one file system", false, true, false, true},
        {"move by rename", false, true, true, false},
        {"move by copy, rename off", false, false, true, false},
        {"copy, two file systems", true, true, false, true},
        {"move across file systems, rename on", true, true, true, false},
        {"move across file systems, rename off", true, false, true, false},
    };
    const bool have_shm = fs::is_directory("/dev/shm");
    const std::string content(300000, 'q');
    for (const auto& c : cases) {
        if (c.other_filesystem && !have_shm) continue;
        const std::string from = at("in/FILE.ZIP");
        fs::create_directories(at("in"));
        write_file(from, content + c.how);
        const std::string to_dir = area(c.other_filesystem) + "/echo/sub";
        ASSERT_FALSE(to_dir.starts_with("/echo")) << c.how;
        if (c.other_filesystem) {
            ASSERT_FALSE(platform::same_filesystem(at("in"), "/dev/shm")) << c.how;
        }
        log.config.use_rename = c.use_rename ? 1 : 0;
        fs::remove(log.file.path());
        const uint16_t count = open_file_count();

        EXPECT_TRUE(copy_file(log.file, log.config, from, to_dir + "/FILE.ZIP", "", c.move, false, link_with_replace(false)))
            << c.how;
        EXPECT_FALSE(copy_failed()) << c.how;
        EXPECT_EQ(read_file(to_dir + "/FILE.ZIP"), content + c.how) << c.how;
        EXPECT_EQ(fs::exists(from), c.source_stays) << c.how;
        if (c.source_stays) {
            EXPECT_EQ(read_file(from), content + c.how) << c.how;
        }
        EXPECT_EQ(names_in(to_dir), std::vector<std::string>{"FILE.ZIP"}) << c.how << ": no temporary left";
        EXPECT_EQ(open_file_count(), count) << c.how;
        const auto lines = log.messages();
        ASSERT_FALSE(lines.empty()) << c.how;
        EXPECT_EQ(lines[0], "*Copying file to " + to_dir + "/FILE.ZIP") << c.how;
        for (const auto& l : lines) EXPECT_NE(l[0], '!') << c.how << ": " << l;
        fs::remove(from);
    }
}

TEST_F(CopyTest, ExistingDestinationNeedsReplaceRight) {
    struct Case {
        const char* how;
        bool may_replace;
        bool no_exist_check;
        const char* mask;
        bool copied;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"no +R: refused", false, false, "", false, {"FILE.ZIP", "FILE2.ZIP"}},
        {"no +R: a mask does not help", false, false, "FILE*.ZIP", false, {"FILE.ZIP", "FILE2.ZIP"}},
        {"+R: same name replaced", true, false, "", true, {"FILE.ZIP", "FILE2.ZIP"}},
        {"+R: the mask takes more", true, false, "FILE*.ZIP", true, {"FILE.ZIP"}},
        {"no check: overwritten", false, true, "", true, {"FILE.ZIP", "FILE2.ZIP"}},
    };
    for (const auto& c : cases) {
        for (bool move : {false, true}) {
            const std::string to = make_temp_dir(dir);
            write_file(to + "/FILE.ZIP", "old");
            write_file(to + "/FILE2.ZIP", "older");
            write_file(at("FILE.ZIP"), "new");
            copy_failed() = false;
            fs::remove(log.file.path());
            const std::string tag = open_tag();
            const bool ok = copy_file(log.file, log.config, at("FILE.ZIP"), to + "/FILE.ZIP", c.mask, move, c.no_exist_check,
                                      link_with_replace(c.may_replace));
            const std::string how = std::string(c.how) + (move ? ", move" : ", copy");
            EXPECT_EQ(ok, c.copied) << how;
            EXPECT_EQ(copy_failed(), !c.copied) << how;
            EXPECT_EQ(read_file(to + "/FILE.ZIP"), c.copied ? "new" : "old") << how;
            EXPECT_EQ(names_in(to), c.left) << how;
            EXPECT_EQ(fs::exists(at("FILE.ZIP")), !(c.copied && move)) << how;
            if (!c.copied) {
                const auto lines = log.messages();
                ASSERT_EQ(lines.size(), 2u) << how;
                EXPECT_EQ(lines[1],
                          "!Destination file already exist, but replace disabled. File not copyed! " + tag)
                    << how;
            }
        }
    }
}

TEST_F(CopyTest, RefusedCopiesSetTheFailureFlag) {
    write_file(at("src.zip"), "data");
    fs::create_directory(at("sub"));
    fs::create_directory_symlink(dir, at("alias"));
    struct Case {
        const char* how;
        std::string source;
        std::string destination;
        std::string message;  // without the " [Open: n]" tag
    };
    const std::string itself = "!Impossible to copy the file in itself! ";
    const Case cases[] = {
        {"missing source", at("absent.zip"), at("out/absent.zip"), "!Unable open file " + at("absent.zip")},
        {"onto itself", at("src.zip"), at("src.zip"), itself},
        {"onto itself, other spelling", at("src.zip"), dir + "/.//src.zip", itself},
        {"onto itself through ..", at("src.zip"), dir + "/sub/../src.zip", itself},
        {"onto itself through a linked directory", at("src.zip"), at("alias/src.zip"), itself},
        {"directory as source", at("sub"), at("out/sub"), "!Unable open source file: " + at("sub")},
    };
    const std::string cwd = fs::current_path().string();
    for (const auto& c : cases) {
        for (bool may_replace : {false, true}) {
            for (bool move : {false, true}) {
                const std::string how = std::string(c.how) + (may_replace ? ", +R" : "") + (move ? ", move" : "");
                copy_failed() = false;
                fs::remove(log.file.path());
                const std::string tag = open_tag();
                EXPECT_FALSE(copy_file(log.file, log.config, c.source, c.destination, "", move, false,
                                       link_with_replace(may_replace)))
                    << how;
                EXPECT_TRUE(copy_failed()) << how;
                EXPECT_EQ(read_file(at("src.zip")), "data") << how << ": the source is intact";
                EXPECT_EQ(fs::current_path().string(), cwd) << how;
                const auto lines = log.messages();
                ASSERT_EQ(lines.size(), 2u) << how;
                EXPECT_EQ(lines[0], "*Copying file to " + c.destination) << how;
                EXPECT_EQ(lines[1], c.message + tag) << how;
            }
        }
    }
}

TEST_F(CopyTest, SourceNameFromOutsideMatchesWithoutRegardToCase) {
    write_file(at("file.zip"), "lower");
    const std::string to = make_temp_dir(dir);
    EXPECT_TRUE(copy_file(log.file, log.config, at("FILE.ZIP"), to + "/FILE.ZIP", "", true, false, link_with_replace(false)));
    EXPECT_EQ(read_file(to + "/FILE.ZIP"), "lower");
    EXPECT_FALSE(fs::exists(at("file.zip")));
}

TEST_F(CopyTest, ExistingDestinationIsFoundWithoutRegardToCase) {
    write_file(at("FILE.ZIP"), "new");
    const std::string to = make_temp_dir(dir);
    write_file(to + "/file.zip", "old");
    EXPECT_FALSE(copy_file(log.file, log.config, at("FILE.ZIP"), to + "/FILE.ZIP", "", false, false, link_with_replace(false)));
    EXPECT_EQ(names_in(to), std::vector<std::string>{"file.zip"});
    EXPECT_TRUE(copy_file(log.file, log.config, at("FILE.ZIP"), to + "/FILE.ZIP", "", false, false, link_with_replace(true)));
    EXPECT_EQ(names_in(to), std::vector<std::string>{"FILE.ZIP"});
    EXPECT_EQ(read_file(to + "/FILE.ZIP"), "new");
}

// The names of a directory files are placed in are kept between placements;
// what this process and what others change there is still seen.
TEST_F(CopyTest, PlacementsSeeTheirOwnAndOthersNamesWithoutRegardToCase) {
    const std::string to = make_temp_dir(dir);
    for (int i = 0; i < 50; ++i) write_file(to + "/old" + std::to_string(i) + ".zip", "old");
    const LinkRecord no_replace = link_with_replace(false);
    auto place = [&](const std::string& name) {
        write_file(at(name), "new " + name);
        return copy_file(log.file, log.config, at(name), to + "/" + name, "", true, false, no_replace);
    };
    EXPECT_TRUE(place("a.zip"));
    EXPECT_TRUE(place("b.zip"));
    EXPECT_FALSE(place("A.ZIP")) << "placed by this process";
    EXPECT_FALSE(place("OLD7.ZIP")) << "there before";

    // Another program adds and removes names meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_file(to + "/C.zip", "theirs");
    fs::remove(to + "/b.zip");
    EXPECT_FALSE(place("c.ZIP"));
    EXPECT_TRUE(place("B.ZIP"));
    EXPECT_EQ(read_file(to + "/C.zip"), "theirs");
    EXPECT_EQ(read_file(to + "/B.ZIP"), "new B.ZIP");
}

}  // namespace
}  // namespace tessera

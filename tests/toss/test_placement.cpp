// Placing incoming files: the replacement guard and the guarded move or copy
// of the toss.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "host/toss/placement.h"
#include "platform/fs.h"
#include "tessera/host_config.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;

using test::make_temp_dir;
using test::read_file;
using test::write_file;

// Sorted, because a directory iterator returns entries in no fixed order and the callers compare
// the result with literal lists. Subdirectories are listed as well as files.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Tests take this before calling place() and compare it with the tag in a line logged during the
// call, so a file still counted as open when the line is written would show as a mismatch.
std::string open_tag() {
    return " [Open: " + std::to_string(open_file_count()) + "]";
}

// A real log in a private directory, and the configuration the placer reads.
struct TestLog {
    // Members are built in the order they are declared, not in the order of this list. `dir` must
    // therefore stay above `file`, whose initializer already asks for the directory's path.
    TestLog() : file(test::open_test_log(dir.path())) {}
    bool ready() const { return dir.ok(); }
    std::vector<std::string> messages() const { return test::log_messages(file); }

    test::TempDir dir{"/tmp", "place", false};
    HostConfig config;
    FileLog file;
};

// Each test gets a fresh object, so no files, log lines or settings pass from one test to the
// next. Declaration order matters here too: `dir` needs `root`, and `placer` needs both the log
// and the configuration. Tests change log.config after the placer is built, and those settings
// only count if the placer looks at that same object.
class PlacementTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so no test works on a log
    // directory that could not be made.
    void SetUp() override { ASSERT_TRUE(log.ready()); }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    test::TempDir root{"/tmp", "place"};
    const std::string dir = root.path();
    TestLog log;
    FilePlacer placer{log.file, log.config};
};

// --- replacement guard -----------------------------------------------------

TEST_F(PlacementTest, ReplaceGuardRefusesMasksThatMatchAWholeDirectory) {
    // One mask tried on a fresh copy of the same four files. `left` names the files that survive,
    // without the extra subdirectory the loop adds.
    struct Case {
        const char* mask;
        bool guard;
        std::vector<std::string> left;      // files left in the directory
        std::vector<std::string> messages;  // besides nothing
    };
    // Already in the byte order that names_in() sorts by, upper case before lower, so it can stand
    // as the expected list when nothing is deleted.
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
        // Every mask starts from a new directory, since an earlier one may have deleted files.
        const std::string area = make_temp_dir(dir);
        ASSERT_FALSE(area.empty());
        for (const auto& name : all) write_file(area + "/" + name, "old");
        // The name fits *.ZIP, so only the check for the entry's kind can save it.
        fs::create_directory(area + "/sub.zip");  // a directory is never taken for a file
        // Starting without a log file means log.messages() later holds the lines of this mask
        // alone.
        fs::remove(log.file.path());
        log.config.replace_guard = c.guard ? 1 : 0;
        replace_matching(log.file, log.config, area, c.mask, "");
        auto left = names_in(area);
        left.erase(std::find(left.begin(), left.end(), "sub.zip"));
        EXPECT_EQ(left, c.left) << c.mask;
        auto messages = log.messages();
        // The temporary directory has a different name on each run, so its path is replaced by DIR
        // before the comparison.
        for (auto& m : messages)
            if (m.find(area) != std::string::npos) m.replace(m.find(area), area.size(), d);
        // The order of the directory is not fixed; the refusal of the directory entry
        // is not a deletion.
        std::erase_if(messages, [](const std::string& m) { return m.find("sub.zip") != std::string::npos; });
        // Both lists are sorted, so the test checks which lines were logged and how often, not
        // their order.
        std::sort(messages.begin(), messages.end());
        auto expected = c.messages;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(messages, expected) << c.mask;
    }
    EXPECT_TRUE(fs::exists(at("../" + fs::path(dir).filename().string()))) << "never climbs out";
}

// --- placing files ---------------------------------------------------------

LinkRecord link_with_replace(bool may_replace) {
    // The flag written as +R in the case names; everything else in the record keeps its default.
    LinkRecord link;
    link.flags.may_replace = may_replace ? 1 : 0;
    return link;
}

// One way of carrying a file over. `source_stays` is the opposite of `move` in each row: how the
// bytes travel must not change what happens to the source.
struct CopyCase {
    const char* how;
    bool other_filesystem;
    bool use_rename;
    bool move;
    bool source_stays;
};

// Adds destinations outside the fixture's own root directory, which therefore have to be removed
// separately after the test.
class CopyTest : public PlacementTest {
protected:
    // The destination area: under /tmp or on /dev/shm, another file system.
    std::string area(bool other_filesystem) {
        if (!other_filesystem) return make_temp_dir(dir);
        std::string shm = make_temp_dir("/dev/shm");
        // Only a directory that was really made is remembered, so TearDown never passes an empty
        // path to remove_tree().
        if (!shm.empty()) cleanup.push_back(shm);
        return shm;
    }
    void TearDown() override {
        for (const auto& d : cleanup) test::remove_tree(d);
    }
    std::vector<std::string> cleanup;
};

TEST_F(CopyTest, CopyAndMoveWithinAndAcrossFileSystems) {
    // The interesting row is the move across file systems with rename on: a rename cannot cross a
    // mount, so the file has to be copied and the source removed, and the caller must see the same
    // result as from a plain rename.
    const CopyCase cases[] = {
        {"copy, one file system", false, true, false, true},
        {"move by rename", false, true, true, false},
        {"move by copy, rename off", false, false, true, false},
        {"copy, two file systems", true, true, false, true},
        {"move across file systems, rename on", true, true, true, false},
        {"move across file systems, rename off", true, false, true, false},
    };
    // On a system without this directory the three rows that need a second file system are
    // skipped, and the rest still run.
    const bool have_shm = fs::is_directory("/dev/shm");
    const std::string content(300000, 'q');
    // Each row adds its own description to the content, so a file left by an earlier row could not
    // pass for the right result.
    for (const auto& c : cases) {
        if (c.other_filesystem && !have_shm) continue;
        const std::string from = at("in/FILE.ZIP");
        fs::create_directories(at("in"));
        write_file(from, content + c.how);
        // Neither echo nor sub exists in the fresh area, so place() also has to create both
        // levels.
        const std::string to_dir = area(c.other_filesystem) + "/echo/sub";
        // If no temporary directory could be made, area() returns an empty string and the target
        // would become /echo/sub at the root of the system. The row stops before anything is
        // written there.
        ASSERT_FALSE(to_dir.starts_with("/echo")) << c.how;
        if (c.other_filesystem) {
            // Without two real file systems the row would pass while testing nothing new.
            ASSERT_FALSE(platform::same_filesystem(at("in"), "/dev/shm")) << c.how;
        }
        log.config.use_rename = c.use_rename ? 1 : 0;
        fs::remove(log.file.path());
        // Compared again after the placement, so a handle left open on any of the copy or rename
        // paths is noticed.
        const uint16_t count = open_file_count();

        const LinkRecord link = link_with_replace(false);
        const PlaceResult result = placer.place(from, to_dir + "/FILE.ZIP", {.sender = &link, .keep_source = !c.move});
        EXPECT_TRUE(result == PlaceResult::placed) << c.how;
        EXPECT_FALSE(result == PlaceResult::failed) << c.how;
        EXPECT_EQ(read_file(to_dir + "/FILE.ZIP"), content + c.how) << c.how;
        EXPECT_EQ(fs::exists(from), c.source_stays) << c.how;
        if (c.source_stays) {
            EXPECT_EQ(read_file(from), content + c.how) << c.how;
        }
        // The exact list also catches a partial or temporary file left beside the finished one.
        EXPECT_EQ(names_in(to_dir), std::vector<std::string>{"FILE.ZIP"}) << c.how << ": no temporary left";
        EXPECT_EQ(open_file_count(), count) << c.how;
        // The announcement comes first whichever way the file travels, and no line of a successful
        // placement may start with '!', the mark of the failure lines in these tests.
        const auto lines = log.messages();
        ASSERT_FALSE(lines.empty()) << c.how;
        EXPECT_EQ(lines[0], "*Copying file to " + to_dir + "/FILE.ZIP") << c.how;
        for (const auto& l : lines) EXPECT_NE(l[0], '!') << c.how << ": " << l;
        fs::remove(from);
    }
}

// Without the right to replace, the old file keeps its content and a refused move keeps its
// source. With it, the mask can remove further files: FILE*.ZIP also takes FILE2.ZIP, so only the
// new FILE.ZIP is left.
TEST_F(CopyTest, ExistingDestinationNeedsReplaceRight) {
    struct Case {
        const char* how;
        bool may_replace;
        bool no_exist_check;
        const char* mask;
        bool copied;
        std::vector<std::string> left;
    };
    // The last row shows that `overwrite` lets the file through even without +R, and that
    // neighbours then stay untouched.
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
            // Written again each round, because a successful move has taken it away.
            write_file(at("FILE.ZIP"), "new");
            fs::remove(log.file.path());
            const std::string tag = open_tag();
            const LinkRecord link = link_with_replace(c.may_replace);
            const PlaceResult result = placer.place(
                at("FILE.ZIP"), to + "/FILE.ZIP",
                {.replaces = c.mask, .sender = &link, .keep_source = !move, .overwrite = c.no_exist_check});
            const bool ok = result == PlaceResult::placed;
            const std::string how = std::string(c.how) + (move ? ", move" : ", copy");
            EXPECT_EQ(ok, c.copied) << how;
            EXPECT_EQ(result == PlaceResult::failed, !c.copied) << how;
            EXPECT_EQ(read_file(to + "/FILE.ZIP"), c.copied ? "new" : "old") << how;
            EXPECT_EQ(names_in(to), c.left) << how;
            // The source disappears in one combination only: the file was placed and a move was
            // asked for.
            EXPECT_EQ(fs::exists(at("FILE.ZIP")), !(c.copied && move)) << how;
            if (!c.copied) {
                const auto lines = log.messages();
                // Exactly the announcement and the refusal. The refusal text ends in a blank and
                // the tag begins with one, so two blanks stand before the bracket.
                ASSERT_EQ(lines.size(), 2u) << how;
                EXPECT_EQ(lines[1],
                          "!Destination file already exist, but replace disabled. File not copyed! " + tag)
                    << how;
            }
        }
    }
}

// The link `alias` points back to the directory that holds it, so alias/src.zip is the very file
// src.zip under another path.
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
    // The four self-copies name one file in four spellings, so comparing the path strings would
    // catch only the first. The other two rows have no readable regular file as their source.
    const Case cases[] = {
        {"missing source", at("absent.zip"), at("out/absent.zip"), "!Unable open file " + at("absent.zip")},
        {"onto itself", at("src.zip"), at("src.zip"), itself},
        {"onto itself, other spelling", at("src.zip"), dir + "/.//src.zip", itself},
        {"onto itself through ..", at("src.zip"), dir + "/sub/../src.zip", itself},
        {"onto itself through a linked directory", at("src.zip"), at("alias/src.zip"), itself},
        {"directory as source", at("sub"), at("out/sub"), "!Unable open source file: " + at("sub")},
    };
    // Checked after each attempt: a placement that fails halfway must not leave the process in
    // another working directory.
    const std::string cwd = fs::current_path().string();
    for (const auto& c : cases) {
        // +R is the dangerous half: clearing the existing destination before noticing that it is
        // the source would destroy the only copy.
        for (bool may_replace : {false, true}) {
            for (bool move : {false, true}) {
                const std::string how = std::string(c.how) + (may_replace ? ", +R" : "") + (move ? ", move" : "");
                fs::remove(log.file.path());
                const std::string tag = open_tag();
                const LinkRecord link = link_with_replace(may_replace);
                const PlaceResult result =
                    placer.place(c.source, c.destination, {.sender = &link, .keep_source = !move});
                EXPECT_FALSE(result == PlaceResult::placed) << how;
                EXPECT_TRUE(result == PlaceResult::failed) << how;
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

// The placed file takes its spelling from the destination, not from the name found on disk. The
// empty options name no sender and ask for a move, so the source is gone afterwards.
TEST_F(CopyTest, SourceNameFromOutsideMatchesWithoutRegardToCase) {
    write_file(at("file.zip"), "lower");
    const std::string to = make_temp_dir(dir);
    EXPECT_EQ(placer.place(at("FILE.ZIP"), to + "/FILE.ZIP", {}), PlaceResult::placed);
    EXPECT_EQ(read_file(to + "/FILE.ZIP"), "lower");
    EXPECT_FALSE(fs::exists(at("file.zip")));
}

// FILE.ZIP and file.zip count as the same name. Without +R the old one blocks the placement; with
// +R it is removed, so the directory never ends up with both spellings.
TEST_F(CopyTest, ExistingDestinationIsFoundWithoutRegardToCase) {
    write_file(at("FILE.ZIP"), "new");
    const std::string to = make_temp_dir(dir);
    write_file(to + "/file.zip", "old");
    const LinkRecord no_replace = link_with_replace(false);
    const LinkRecord may_replace = link_with_replace(true);
    EXPECT_NE(placer.place(at("FILE.ZIP"), to + "/FILE.ZIP", {.sender = &no_replace, .keep_source = true}),
              PlaceResult::placed);
    EXPECT_EQ(names_in(to), std::vector<std::string>{"file.zip"});
    EXPECT_EQ(placer.place(at("FILE.ZIP"), to + "/FILE.ZIP", {.sender = &may_replace, .keep_source = true}),
              PlaceResult::placed);
    EXPECT_EQ(names_in(to), std::vector<std::string>{"FILE.ZIP"});
    EXPECT_EQ(read_file(to + "/FILE.ZIP"), "new");
}

// The names of a directory files are placed in are kept between placements;
// what this process and what others change there is still seen.
TEST_F(CopyTest, PlacementsSeeTheirOwnAndOthersNamesWithoutRegardToCase) {
    const std::string to = make_temp_dir(dir);
    // These exist before the first placement, so OLD7.ZIP below can only be refused if names
    // already on disk are taken into account.
    for (int i = 0; i < 50; ++i) write_file(to + "/old" + std::to_string(i) + ".zip", "old");
    const LinkRecord no_replace = link_with_replace(false);
    // The content carries the name as asked for, so later checks can tell this test's files from
    // those of the other program. The sender has no right to replace, which means false here
    // stands for a name found to be taken.
    auto place = [&](const std::string& name) {
        write_file(at(name), "new " + name);
        return placer.place(at(name), to + "/" + name, {.sender = &no_replace}) == PlaceResult::placed;
    };
    EXPECT_TRUE(place("a.zip"));
    EXPECT_TRUE(place("b.zip"));
    EXPECT_FALSE(place("A.ZIP")) << "placed by this process";
    EXPECT_FALSE(place("OLD7.ZIP")) << "there before";

    // Another program adds and removes names meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause above gives these changes later file times than the placements before them. Both
    // directions count: C.zip must now block c.ZIP, and the removed b.zip must no longer block
    // B.ZIP.
    write_file(to + "/C.zip", "theirs");
    fs::remove(to + "/b.zip");
    EXPECT_FALSE(place("c.ZIP"));
    EXPECT_TRUE(place("B.ZIP"));
    EXPECT_EQ(read_file(to + "/C.zip"), "theirs");
    EXPECT_EQ(read_file(to + "/B.ZIP"), "new B.ZIP");
}

}  // namespace
}  // namespace tessera

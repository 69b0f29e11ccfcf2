// The entry of a placed file in a description file: old entries of the file
// removed with their continuation lines, every other line kept byte for byte,
// the new entry appended; a kill at any moment of the rewrite leaves the old
// or the new file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/files_bbs.h"
#include "common/log.h"
#include "host/toss/describe.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

TEST(UpdateFilesBbs, OldEntriesGoOtherLinesStay) {
    // The new entry has the name in small letters while most old entries have it in capitals, so
    // the cases also show that names are compared without regard to case.
    const std::string entry = files_bbs_entry("file.zip", {"New text", "second"}, 14);
    struct Case {
        std::string name;
        std::string before;  // "<missing>": no file
        // When false, the entry is appended and old entries of the same file stay.
        bool remove_old;
        std::string after;
    };
    // A blank line belongs to an entry only if a continuation line follows. In the blank line case
    // the one before old2 goes with FILE.ZIP, and the one after it stays in front of B.ZIP. Kept
    // lines keep their LF or CRLF, but a last line without an end gets CRLF first, or the new
    // entry would run on in it.
    const Case cases[] = {
        {"missing file is made", "<missing>", true, entry},
        {"missing file, append", "<missing>", false, entry},
        {"entry in the middle",
         "A.ZIP        a\r\n               a2\r\nFILE.ZIP     old\r\n               old2\r\nB.ZIP        b\r\n", true,
         "A.ZIP        a\r\n               a2\r\nB.ZIP        b\r\n" + entry},
        {"entry on the last line without a line end", "A.ZIP        a\r\nfile.zip     old", true,
         "A.ZIP        a\r\n" + entry},
        {"other entry on the last line without a line end", "FILE.ZIP     old\r\nB.ZIP        b", true,
         "B.ZIP        b\r\n" + entry},
        {"append after a last line without a line end", "B.ZIP        b", false, "B.ZIP        b\r\n" + entry},
        {"append keeps old entries", "FILE.ZIP     old\r\n", false, "FILE.ZIP     old\r\n" + entry},
        {"blank lines inside the entry go with it",
         "FILE.ZIP     old\r\n\r\n               old2\r\n\r\nB.ZIP        b\r\n", true,
         "\r\nB.ZIP        b\r\n" + entry},
        {"two old entries and LF line ends kept",
         "FILE.ZIP old\n               x\nC.ZIP c\n             c2\nfile.zip again\n", true,
         "C.ZIP c\n             c2\n" + entry},
        {"a longer name is another file", "FILE.ZIP.OLD keep\r\nFILE.ZI      keep\r\n", true,
         "FILE.ZIP.OLD keep\r\nFILE.ZI      keep\r\n" + entry},
        {"lines before the first entry stay", "  header\r\n\r\nFILE.ZIP     old\r\n", true, "  header\r\n\r\n" + entry},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        FileLog log = test::open_test_log(dir.path());
        const std::string path = dir / "FILES.BBS";
        // The marker keeps a missing file apart from an empty one, which an empty string would
        // stand for.
        if (c.before != "<missing>") test::write_file(path, c.before);
        EXPECT_TRUE(update_files_bbs(log, path, "file.zip", entry, 14, c.remove_old)) << c.name;
        EXPECT_EQ(test::read_file(path), c.after) << c.name;
    }
}

TEST(UpdateFilesBbs, RewriteKeepsPermissionsAndFailuresAreLogged) {
    test::TempDir dir;
    FileLog log = test::open_test_log(dir.path());
    const std::string path = dir / "files.bbs";
    test::write_file(path, "FILE.ZIP     old\r\n");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(update_files_bbs(log, path, "FILE.ZIP", "FILE.ZIP     new\r\n", 14, true));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type. A rewrite that puts a new file
    // in place of the old one has to carry the mode over, or 0640 would be lost.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A directory where the description file should be: nothing to rewrite.
    test::write_file(dir / "sub/files.bbs/x", "");
    EXPECT_FALSE(update_files_bbs(log, dir / "sub/files.bbs", "FILE.ZIP", "FILE.ZIP     new\r\n", 14, true));
    EXPECT_FALSE(update_files_bbs(log, dir / "sub/files.bbs", "FILE.ZIP", "FILE.ZIP     new\r\n", 14, false));
    const auto messages = test::log_messages(log);
    EXPECT_TRUE(test::has_message(messages, "!Unable open " + dir / "sub/files.bbs")) << test::read_file(dir / "tessera.log");
}

// Children rewrite a large description file again and again and are killed
// at random moments: the file always reads as one whole version.
TEST(UpdateFilesBbs, KilledRewriteLeavesOldOrNew) {
    test::TempDir dir;
    const std::string path = dir / "files.bbs";
    std::string original;
    // 20000 entries of two lines each, 40000 lines in all. The size makes a rewrite take long
    // enough for a kill to fall into the middle of one.
    for (int i = 0; i < 20000; ++i) {
        original += files_bbs_entry("F" + std::to_string(i) + ".ZIP", {"Entry " + std::to_string(i), "more"}, 14);
    }
    test::write_file(path, original);
    // Seeded anew in each run, so the kills fall at other moments every time.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 60000);
    for (int round = 0; round < 20; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child loops without end and leaves only by the kill, so it cannot fall through into
        // the checks below.
        if (pid == 0) {
            NullLog quiet;
            for (int i = 0;; ++i) {
                // 7919 shares no factor with 20000, so the steps 0, 7919, 15838, 3757 and so on
                // reach every entry before one comes again.
                const std::string file = "F" + std::to_string((i * 7919) % 20000) + ".ZIP";
                // The entry removed and the one appended have the same name, so the number of
                // entries is the same before and after each rewrite.
                update_files_bbs(quiet, path, file, files_bbs_entry(file, {"Moved", "more"}, 14), 14, true);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        // Waiting for the child's end makes sure that nothing still writes to the file when it is
        // read.
        int status = 0;
        ::waitpid(pid, &status, 0);

        // Whole: every entry once, each with its continuation line, every line ended.
        const std::string text = test::read_file(path);
        ASSERT_TRUE(text.ends_with("\r\n")) << round;
        bool complete = false;
        const auto lines = test::crlf_lines(text, complete);
        ASSERT_TRUE(complete) << round;
        ASSERT_EQ(lines.size(), 40000u) << round;
        std::vector<bool> seen(20000, false);
        // Lines come in pairs, an entry and its continuation. A lost or doubled line would shift
        // the pairs and fail the checks of the kinds.
        for (size_t k = 0; k < lines.size(); k += 2) {
            const FilesBbsLine entry = classify_files_bbs_line(lines[k], 14);
            ASSERT_EQ(entry.kind, FilesBbsLine::Kind::entry) << lines[k];
            // Skips the F; atoi stops at the dot, so "F123.ZIP" gives 123.
            const int n = std::atoi(entry.name.c_str() + 1);
            // With exactly 20000 entries and no number seen twice, none can be missing, so seen
            // needs no check after the loop.
            ASSERT_FALSE(seen[n]) << entry.name;
            seen[n] = true;
            EXPECT_EQ(classify_files_bbs_line(lines[k + 1], 14).kind, FilesBbsLine::Kind::continuation);
        }
    }
}

}  // namespace
}  // namespace tessera

/*
 * Checks the program log through the bytes it leaves on disk, then the lines reported for an exit
 * code. A log test points a FileLog at tessera.log in its own temporary directory, writes messages
 * whose first character is the mark, and reads the file back through lines(). The level string
 * decides which marks get in; hold, release and stop decide when they reach the file. Some
 * expected counts include the lines that start and stop add themselves, so a change to those
 * shifts counts and indexes in several tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/fault.h"
#include "common/log.h"
#include "tessera/host_config.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_ / "tessera.log";
    }

    // The log's lines with their CR LF ends checked and removed.
    std::vector<std::string> lines() {
        bool complete = true;
        std::vector<std::string> out = test::crlf_lines(test::read_file(path_), complete);
        // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a
        // function that returns a vector.
        EXPECT_TRUE(complete) << "line without CR LF";
        return out;
    }


    test::TempDir dir_{"/tmp", "log", false};
    std::string path_;
};

// Fifteen characters, such as "09 Jan 07:05:03". The group keeps the month alternatives together
// when the pattern is joined into a longer one.
const std::string stamp = R"(\d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d)";

TEST_F(LogTest, LineFormatIsMarkBlankStampTwoBlanksText) {
    FileLog log(path_, "+");
    log.write("+Toss library started.");
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\+ )" + stamp + R"(  Toss library started\.)"))) << got[0];
}

TEST_F(LogTest, HeldLinesGoInTogetherInTheirOrder) {
    FileLog log(path_, "+!");
    log.hold();
    log.write("+first");
    log.write("*filtered out");
    log.write("!second");
    // Neither opening the log nor a held message creates the file.
    EXPECT_FALSE(test::file_exists(path_));
    log.release();
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].ends_with("  first"));
    EXPECT_TRUE(got[1].ends_with("  second"));
    log.write("+third");  // no longer held
    EXPECT_EQ(lines().size(), 3u);

    // A large batch goes in before the release; the stop writes the rest.
    log.hold();
    for (int i = 0; i < 2000; ++i) log.write("+line " + std::to_string(i) + std::string(40, '.'));
    // The batch is roughly 100 KB of messages, and part of it is on disk although release has not
    // been called.
    EXPECT_GT(lines().size(), 3u);
    log.stop();
    got = lines();
    // Three lines from before, the batch of 2000, and three closing lines that stop adds. The
    // batch's last line is thus at index 2002.
    ASSERT_EQ(got.size(), 3u + 2000u + 3u);
    EXPECT_TRUE(got[3 + 1999].find("line 1999") != std::string::npos);
    EXPECT_TRUE(got.back().ends_with(" stopped."));
}

TEST_F(LogTest, LevelFilter) {
    struct Case {
        std::string levels;
        std::string message;
        bool written;
    };
    const std::vector<Case> cases = {
        {"+!", "*Writing dupebase ...", false},
        {"+!", "!Unable write dupebase", true},
        {"~", "DCtrl-Break disabled.", true},
        {"~", "", true},           // "~" lets even the empty message through, as a blank mark
        {"+!*", "", false},        // an empty message is nothing without "~"
        {" ", " ", true},          // the separator passes when the blank is a level
        {"!", " ", false},
        {"i", "ILoad: x", false},  // marks are case-sensitive
        {"I", "ILoad: x", true},
        {"", "!anything", false},
    };
    for (const auto& c : cases) {
        // Without this, a line left by an earlier row would count towards this one.
        std::remove(path_.c_str());
        FileLog log(path_, c.levels);
        log.write(c.message);
        EXPECT_EQ(lines().size(), c.written ? 1u : 0u) << "levels '" << c.levels << "' message '" << c.message << "'";
    }
}

TEST_F(LogTest, EmptyMessageIsWrittenAsBlankMark) {
    FileLog log(path_, "~");
    log.write("");
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex("  " + stamp + "  "))) << got[0];
}

TEST_F(LogTest, NothingIsWrittenWhileTheLogIsClosed) {
    FileLog log(path_, "~");
    log.stop();
    // The closing lines that stop writes would be found below, so the file is removed first; a
    // missing file reads as no lines.
    std::remove(path_.c_str());
    log.write("!lost");
    EXPECT_TRUE(lines().empty());
}

TEST_F(LogTest, LongMessagesAreCutAt255) {
    FileLog log(path_, "*");
    // The limit counts the mark: 401 characters are cut to 255, which leaves 254 of text and a
    // line of 273.
    log.write("*" + std::string(400, 'x'));
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    // mark, blank, 15-character stamp, two blanks, then 254 characters of text
    EXPECT_EQ(got[0].size(), 1u + 1 + 15 + 2 + 254);
}

TEST_F(LogTest, StartAndStopLines) {
    FileLog log;
    log.set_levels("+");
    log.start(path_, "Tessera/2 v1.00 BETA 5");
    EXPECT_TRUE(log.is_open());
    log.start(path_, "Tessera/2 v1.00 BETA 5");  // already open: no second set of lines
    log.write("+work");
    log.stop();
    EXPECT_FALSE(log.is_open());
    EXPECT_TRUE(log.path().empty());
    log.write("+after stop");

    auto got = lines();
    // An empty line without a stamp, two start lines, the work line and three closing lines. The
    // second start and the write after stop add nothing. Start and stop lines have one blank after
    // the stamp, where messages have two.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], "");
    EXPECT_TRUE(std::regex_match(got[1], std::regex(R"(\+ )" + stamp + R"( Tessera/2 v1\.00 BETA 5 started \.\.\.)"))) << got[1];
    EXPECT_TRUE(std::regex_match(got[2], std::regex(R"(\+ )" + stamp + R"( Log started \.\.\.)"))) << got[2];
    EXPECT_TRUE(std::regex_match(got[3], std::regex(R"(\+ )" + stamp + "  work"))) << got[3];
    // This blank mark gets in although the levels hold just "+", so the closing lines are not held
    // to the filter that write applies.
    EXPECT_TRUE(std::regex_match(got[4], std::regex("  " + stamp + " "))) << got[4];
    EXPECT_TRUE(std::regex_match(got[5], std::regex(R"(\+ )" + stamp + R"( Log stopped\.)"))) << got[5];
    EXPECT_TRUE(std::regex_match(got[6], std::regex(R"(\+ )" + stamp + R"( Tessera/2 v1\.00 BETA 5 stopped\.)"))) << got[6];
}

TEST_F(LogTest, StartWithoutNameAndUnwritablePath) {
    FileLog log;
    log.set_levels("~");
    // The parent directories do not exist and start does not create them. The empty name is
    // replaced even though the open fails.
    log.start(dir_ / "missing/dir/tessera.log", "");
    EXPECT_EQ(log.program(), "Unknown program");
    EXPECT_FALSE(log.is_open());  // the run goes on without a log
}

TEST(FaultReport, Lines) {
    struct Case {
        int code;
        std::vector<std::string> expected;
    };
    // The code is padded to three digits and also picks the heading of the second line. Code 7
    // falls in the DOS group but has no text of its own there, while 217 belongs to no group and
    // gets no heading.
    const std::vector<Case> cases = {
        {2, {"Program terminated with specific error #002.", "DOS ERROR: File not found."}},
        {7, {"Program terminated with specific error #007.", "DOS ERROR: Unknown Error."}},
        {103, {"Program terminated with specific error #103.", "I/O ERROR: File not open."}},
        {203,
         {"Program terminated with specific error #203.", "CRITICAL ERROR: Heap overflow error.",
          "Please send message to author!"}},
        {216,
         {"Program terminated with specific error #216.", "CRITICAL ERROR: General Protection fault.",
          "Please send message to author!"}},
        {217, {"Program terminated with specific error #217.", "Unknown Error."}},
    };
    for (const auto& c : cases) EXPECT_EQ(fault_report(c.code), c.expected) << c.code;
    EXPECT_EQ(fault_report(200, "core.so", 1)[2], "Exception in core.so#1");
}

}  // namespace
}  // namespace tessera

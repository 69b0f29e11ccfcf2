// Hostile input to the file-find robot: request subjects of any bytes and
// length, thousands of masks, a "*" over a fileecho of 100,000 files, and
// FILES.BBS with binary bytes and megabyte lines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/ferret/ferret_node.h"
#include "tests/support/test_support.h"

namespace tessera::ferret_test {
namespace {

using namespace std::string_literals;

// Puts extreme request subjects and file lists through whole runs of the built program, then
// checks the exit code and what was stored in the JAM bases. Each test lays out one fileecho,
// names it in find.lst, writes the configuration, posts its requests and then runs the robot once.
// This small echo serves the two subject tests; the other two build their own, one huge and one
// damaged.
FileEcho small() {
    return {"SMALL", "A few files",
            "ALPHA.ZIP    First file\r\n"
            "BETA.RAR     Second file\r\n",
            {{"ALPHA.ZIP", "a"}, {"BETA.RAR", "bb"}}};
}

TEST(FerretHostile, SubjectsOfAnyBytesAndLength) {
    FerretNode node;
    node.add(small());
    write_file(node / "find.lst", "SMALL\n");
    node.configure("DLL_FERRET JEmsgbase/scan JEmsgbase/reply @find.lst 2:5020/1 test.tpl 0\n");
    // The fixed seed gives the generator the same sequence on every run, so a failing subject can
    // be produced again.
    std::mt19937 random(18);
    std::vector<std::string> subjects;
    // Nine lengths with three subjects each give 27, and the six added below make 33. Lengths 255
    // and 256 lie on both sides of the cut in the subject parser; length 0 must still count as a
    // handled request.
    for (size_t length : {0u, 1u, 2u, 71u, 72u, 255u, 256u, 1000u, 4000u}) {
        for (int k = 0; k < 3; ++k) subjects.push_back(test::random_bytes(random, length));
    }
    subjects.push_back("\"");
    subjects.push_back("\"\"");
    subjects.push_back("\" unterminated phrase");
    subjects.push_back(std::string(300, '"'));
    subjects.push_back(std::string(300, '*'));
    subjects.push_back("\x1b[2J\x1b]0;title\x07 *.zip");
    for (const auto& s : subjects) node.post("EJ", "msgbase/scan", "Anyone", s);
    const auto result = node.run();
    ASSERT_EQ(result.code, 0) << result.console.substr(0, 2000);
    // Every request handled, none left; nothing of the escape reached the console.
    EXPECT_TRUE(node.messages('J', "msgbase/scan").empty());
    // The prefix stops after the sender's name, so the count does not depend on how the subject
    // bytes are logged.
    EXPECT_EQ(node.node().logged_starting("*FERRET.DLL: Request of Anyone ").size(), subjects.size());
    EXPECT_EQ(result.console.find('\x1b'), std::string::npos);
    EXPECT_TRUE(sqjam_test::check_jam(node / "msgbase/reply").empty());
}

TEST(FerretHostile, TenThousandMasksCountOnlyTheFirst255Characters) {
    FerretNode node;
    node.add(small());
    write_file(node / "find.lst", "SMALL\n");
    node.configure("DLL_FERRET JEmsgbase/scan JEmsgbase/reply @find.lst 2:5020/1 test.tpl 1000\n");
    std::string subject;
    // Each round adds six characters, 60,000 in all. Equal masks are not merged: BETA.RAR is
    // listed once for each whole mask, and the cut "*.r" does not match it. The limit of 1000
    // leaves room for all 42 items in one answer.
    for (int i = 0; i < 10000; ++i) subject += "*.rar ";
    node.post("EJ", "msgbase/scan", "Masker", subject);
    ASSERT_EQ(node.run().code, 0);
    const auto answers = node.messages('J', "msgbase/reply");
    ASSERT_EQ(answers.size(), 1u);
    // 255 characters hold 42 whole masks and the start of a 43rd ("*.r").
    EXPECT_EQ(answers[0].items(), std::vector<std::string>(42, "SMALL BETA.RAR 2"));
}

TEST(FerretHostile, OneMaskOverAHundredThousandFilesComesInBoundedAnswers) {
    FerretNode node;
    FileEcho big{"BIG", "Many files", "", {}};
    constexpr int count = 100000;
    big.files_bbs.reserve(count * 40);
    for (int i = 0; i < count; ++i)
        big.files_bbs += "F" + std::to_string(i) + ".ZIP    File " + std::to_string(i) + "\r\n";
    // The file map is still empty here, so this writes just the list and creates the directory
    // that the loop below fills. The files are empty, hence the size 0 in the items.
    node.add(big);
    const std::string dir = node / "fileecho/big";
    for (int i = 0; i < count; ++i) write_file(dir + "/F" + std::to_string(i) + ".ZIP", "");
    write_file(node / "find.lst", "BIG\n");
    node.configure("DLL_FERRET JEmsgbase/scan JEmsgbase/reply @find.lst 2:5020/1 test.tpl 2000\n");
    node.post("EJ", "msgbase/scan", "Greedy", "*");
    const auto result = node.run();
    ASSERT_EQ(result.code, 0) << result.console;
    const auto answers = node.messages('J', "msgbase/reply");
    // 100,000 items at 2000 an answer divide evenly into 50, so even the last answer must be full.
    ASSERT_EQ(answers.size(), static_cast<size_t>(count / 2000));
    size_t total = 0;
    for (const auto& a : answers) {
        EXPECT_EQ(a.items().size(), 2000u);
        total += a.items().size();
    }
    EXPECT_EQ(total, static_cast<size_t>(count));
    EXPECT_EQ(answers.front().items().front(), "BIG F0.ZIP 0");
    EXPECT_TRUE(node.node().logged("*FERRET.DLL: Request of Greedy (2:5020/77.0): 100000 file(s) in 50 answer(s)"));
}

TEST(FerretHostile, FilesBbsWithBinaryBytesAndMegabyteLines) {
    FerretNode node;
    const std::string megabyte(1 << 20, 'Q');
    // The s suffix keeps the zero bytes: as plain literals these strings would end at the first
    // one. The line of Q alone has no short name at its start, so it continues the description of
    // BIN.ZIP.
    FileEcho junk{"JUNK", "Damaged list",
                  "\x00\xff\xfe garbage before any entry\r\n"s +
                      "BIN.ZIP      \x01\x02\xff\x00 binary\r\n"s +
                      megabyte + "\r\n" +
                      "OK.ZIP       fine\n" +
                      "LONG.ZIP     " + megabyte + " needle\r\n" +
                      "             " + megabyte + "\r\n" +
                      "LAST.ZIP     no line end at the end",
                  {{"BIN.ZIP", "b"}, {"OK.ZIP", "ok"}, {"LONG.ZIP", "long"}, {"LAST.ZIP", "last"}}};
    node.add(junk);
    write_file(node / "find.lst", "JUNK\n");
    node.configure("DLL_FERRET JEmsgbase/scan JEmsgbase/reply @find.lst 2:5020/1 test.tpl\n");
    node.post("EJ", "msgbase/scan", "Prober", "*.zip \"needle\"");
    node.post("EJ", "msgbase/scan", "Prober", "\"QQQQQQQQ\"");
    const auto result = node.run();
    ASSERT_EQ(result.code, 0) << result.console.substr(0, 2000);
    const auto first = node.messages('J', "msgbase/reply");
    ASSERT_EQ(first.size(), 2u);
    // The megabyte lines are cut where the reader stops: the phrase behind
    // them is not found, the entries around them are.
    EXPECT_EQ(first[0].items(), (std::vector<std::string>{"JUNK BIN.ZIP 1", "JUNK OK.ZIP 2", "JUNK LONG.ZIP 4",
                                                          "JUNK LAST.ZIP 4"}));
    // BIN.ZIP matches through its continuation line and LONG.ZIP through its own, so the part of a
    // long line before the cut stays searchable.
    EXPECT_EQ(first[1].items(), (std::vector<std::string>{"JUNK BIN.ZIP 1", "JUNK LONG.ZIP 4"}));
}

}  // namespace
}  // namespace tessera::ferret_test

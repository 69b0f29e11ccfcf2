#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "common/files_bbs.h"
#include "text_test_support.h"

namespace tessera {
namespace {

using testing_support::TempLog;

TEST(FilesBbs, LinesAreEntriesOrContinuationsByTheColumnTheFirstWordEnds) {
    struct Case {
        const char* line;
        unsigned column;
        FilesBbsLine::Kind kind;
        const char* name;
        const char* text;
    };
    using K = FilesBbsLine::Kind;
    const Case cases[] = {
        {"NODELIST.Z50 Nodelist for day 50", 14, K::entry, "NODELIST.Z50", "Nodelist for day 50"},
        {"ABCDEFGHIJKLM continues", 14, K::continuation, "", "ABCDEFGHIJKLM continues"},
        {"               second line  ", 14, K::continuation, "", "second line"},
        {"A.ZIP", 14, K::entry, "A.ZIP", ""},
        {"   ", 14, K::blank, "", ""},
        {"", 14, K::blank, "", ""},
        {"  X.ZIP indented but short", 14, K::entry, "X.ZIP", "indented but short"},
        {"X.ZIP", 3, K::continuation, "", "X.ZIP"},
    };
    for (const Case& c : cases) {
        const FilesBbsLine got = classify_files_bbs_line(c.line, c.column);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.name, c.name) << c.line;
        EXPECT_EQ(got.text, c.text) << c.line;
    }
}

TEST(FilesBbs, NewEntriesCutTheNameAndIndentContinuations) {
    EXPECT_EQ(files_bbs_entry("VERYLONGNAME.ZIP", {"one"}, 14), "VERYLONGNAME one\r\n");
    EXPECT_EQ(files_bbs_entry("A.ZIP", {"one", "two", "three"}, 31),
              "A.ZIP        one\r\n" + std::string(32, ' ') + "two\r\n" + std::string(32, ' ') + "three\r\n");
    EXPECT_EQ(files_bbs_entry("A.ZIP", {}, 14), "A.ZIP        \r\n");
    // What is written is read back as the same entry.
    const std::string written = files_bbs_entry("B.ZIP", {"first", "second"}, 14);
    const FilesBbsLine second = classify_files_bbs_line(written.substr(written.find('\n') + 1), 14);
    EXPECT_EQ(second.kind, FilesBbsLine::Kind::continuation);
}

TEST(FilesBbs, ReaderStreamsEntriesWithBoundedLines) {
    TempLog log;
    ASSERT_TRUE(log.ready());
    const std::string path = log.file.path() + ".bbs";
    const std::string text = "               orphan continuation\r\n"
                             "A.ZIP        first\r\n"
                             "               second\r\n"
                             "\r\n"
                             "B.ZIP        " + std::string(10000, 'x') + "\r\n"
                             "C.ZIP";
    test::write_file(path, text);
    TextHandle handle;
    ASSERT_TRUE(open_text(log.file, handle, path, TextMode::read, false));
    FilesBbsReader reader(handle, 14, 100);
    std::vector<FilesBbsEntry> entries;
    FilesBbsEntry entry;
    while (reader.next(entry)) entries.push_back(entry);
    close_text(log.file, handle, false);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "A.ZIP");
    EXPECT_EQ(entries[0].description, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(entries[1].name, "B.ZIP");
    ASSERT_EQ(entries[1].description.size(), 1u);
    EXPECT_EQ(entries[1].description[0].size(), 100u - 13u);
    EXPECT_EQ(entries[2].name, "C.ZIP");
    EXPECT_TRUE(entries[2].description.empty());
}

TEST(FilesBbs, MatcherClaimsTheEntryAndItsContinuationsOnly) {
    FilesBbsEntryMatcher matcher("file.zip", 14);
    const std::vector<std::pair<std::string, bool>> lines = {
        {"OTHER.ZIP    other", false},        {"               other's second", false},
        {"FILE.ZIP     old", true},           {"               old second", true},
        {"NEXT.ZIP     next", false},         {"               next second", false},
        {"File.Zip     last line, no CR LF", true},
    };
    for (const auto& [line, claimed] : lines) EXPECT_EQ(matcher.claims(line), claimed) << line;
}

}  // namespace
}  // namespace tessera

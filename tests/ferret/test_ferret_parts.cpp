// The parts of the file-find robot on their own: the words of a request
// subject and the index of one fileecho's FILES.BBS.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugins/ferret/file_index.h"
#include "plugins/ferret/request.h"
#include "tests/support/test_support.h"

namespace tessera::ferret {
namespace {

// Calls the subject parser, the word matcher and the fileecho indexer directly, without running
// the program. The parser turns a subject into upper-case words, each a mask or a phrase; the
// matcher sets one word against a file's name or its description; the indexer joins FILES.BBS with
// the directory beside it. Results are flattened into strings, as here, so that one comparison
// covers kind, text and order.
std::string shown(const std::vector<SearchWord>& words) {
    std::string out;
    for (const auto& w : words) out += (w.phrase ? "phrase<" : "mask<") + w.text + ">";
    return out;
}

TEST(FerretRequestWords, SubjectsSplitIntoMasksAndPhrases) {
    struct Case {
        std::string subject, words;
    };
    // A quote opens a phrase only at the start of a word; inside a mask it is an ordinary
    // character. The literal before "c" is split because \x01c would be read as one escape. High
    // bytes are raised too, 0xe0 to 0x90. Only 255 characters count: after 254 blanks just the "a"
    // of "ab" remains, after 256 nothing.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"*.zip", "mask<*.ZIP>"},
        {"*.zip  nodelist.*", "mask<*.ZIP>mask<NODELIST.*>"},
        {"\"network tools\" *.rar", "phrase<NETWORK TOOLS>mask<*.RAR>"},
        {"\"unterminated phrase", "phrase<UNTERMINATED PHRASE>"},
        {"\"\"", "phrase<>"},
        {"\"a\"\"b\"", "phrase<A>phrase<B>"},
        {"\"one\"two", "phrase<ONE>mask<TWO>"},
        {"mask\"with quote\"", "mask<MASK\"WITH>mask<QUOTE\">"},
        {"a\tb\x01" "c", "mask<A>mask<B>mask<C>"},
        {"\xaf\xe0\xae", "mask<\x8f\x90\x8e>"},
        {std::string(254, ' ') + "ab", "mask<A>"},
        {std::string(256, ' ') + "ab", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(parse_request_subject(c.subject)), c.words) << c.subject;
}

TEST(FerretRequestWords, MasksMatchNamesAndPhrasesDescriptions) {
    IndexedFile file;
    file.name = "Nodelist.346";
    file.name_upper = "NODELIST.346";
    // The text begins with a blank, which lets the phrase " nodelist" match its first word. An
    // empty phrase must find nothing, although an empty string occurs in any text.
    file.search_text = " NODELIST OF DAY 346 FOR NETWORK TOOLS";
    struct Case {
        std::string subject;
        bool found;
    };
    const Case cases[] = {
        {"nodelist.*", true},    {"NODELIST.???", true}, {"*.34", false},        {"*", true},
        {"nodelist", false},     {"\"network tools\"", true}, {"\"tools for\"", false},
        {"\"\"", false},         {"\" nodelist\"", true},
    };
    for (const auto& c : cases) {
        const auto words = parse_request_subject(c.subject);
        // Only the first word is matched below, so a case must parse to exactly one; the assertion
        // also stops an access to an empty vector.
        ASSERT_EQ(words.size(), 1u) << c.subject;
        EXPECT_EQ(word_matches(words[0], file), c.found) << c.subject;
    }
}

// The framework builds a new fixture for each test, so files from one test cannot be found by
// another.
class FerretIndex : public testing::Test {
protected:
    test::TempDir dir_;
    FileEchoRecord echo_;

    void SetUp() override {
        echo_.name = "SOFT";
        echo_.description = "Software";
        echo_.path = dir_ / "soft";
    }

    // Each file's content is its own name, so the expected size is the length of the name on disk:
    // HERE.ZIP gives 8. Files stay for a second call in the same test, while files.bbs is written
    // anew.
    std::vector<std::string> index(const std::string& files_bbs, const std::vector<std::string>& on_disk,
                                   unsigned long_desc_pos = 14) {
        test::write_file(echo_.path + "/files.bbs", files_bbs);
        for (const auto& name : on_disk) test::write_file(echo_.path + "/" + name, name);
        FileIndex built;
        size_t added = 0;
        EXPECT_TRUE(index_fileecho(built, echo_, "files.bbs", long_desc_pos, added));
        EXPECT_EQ(added, built.files.size());
        std::vector<std::string> out;
        for (const auto& f : built.files) {
            std::string row = f.name + " " + f.size + ":";
            for (const auto& d : f.description) row += " [" + d + "]";
            out.push_back(row);
        }
        return out;
    }
};

TEST_F(FerretIndex, EntriesAndContinuationsByTheDescriptionColumn) {
    // A 12-character name in column 1 ends before column 14: an entry. A word
    // ending in column 13 or later continues the description.
    EXPECT_EQ(index("ABCDEFGH.ZIP first\r\n"
                    " ABCDEFGH.ZIP ends in column 13\r\n"
                    "               indented\r\n"
                    "SECOND.ZIP second\r\n",
                    {"ABCDEFGH.ZIP", "SECOND.ZIP"}),
              (std::vector<std::string>{"ABCDEFGH.ZIP 12: [first] [ABCDEFGH.ZIP ends in column 13] [indented]",
                                        "SECOND.ZIP 10: [second]"}));
}

TEST_F(FerretIndex, OnlyFilesOnDiskAreIndexedWithTheirOwnLines) {
    EXPECT_EQ(index("HERE.ZIP    here\r\n"
                    "GONE.ZIP    gone\r\n"
                    "               gone's second line\r\n"
                    "Mixed.Rar   any case on disk\r\n"
                    "../secret   outside the directory\r\n"
                    "SUBDIR      a directory\r\n",
                    {"HERE.ZIP", "mixed.rar"}),
              (std::vector<std::string>{"HERE.ZIP 8: [here]", "Mixed.Rar 9: [any case on disk]"}));
    // The first call ran before these two existed. Now both are present, so being missing can no
    // longer be what keeps them out of the index.
    test::write_file(dir_ / "secret", "x");
    std::filesystem::create_directory(echo_.path + "/SUBDIR");
    EXPECT_EQ(index("../secret   outside the directory\r\nSUBDIR      a directory\r\n", {}),
              std::vector<std::string>{});
}

TEST_F(FerretIndex, AMissingDescriptionFileIsReported) {
    FileIndex built;
    // Starts at a value other than zero to show that a failed call resets the count.
    size_t added = 7;
    EXPECT_FALSE(index_fileecho(built, echo_, "files.bbs", 14, added));
    EXPECT_EQ(added, 0u);
    EXPECT_TRUE(built.files.empty());
}

}  // namespace
}  // namespace tessera::ferret

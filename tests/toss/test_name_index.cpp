// Finding names in fileecho directories without regard to case: within a
// run, across runs through the stored index, and whatever other programs
// change in between.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/toss/name_index.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;

using test::write_file;

class NameIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        fs::create_directory(area);
    }
    // The name on disk that `index` finds for `name`, or "" for none.
    std::string found(NameIndex& index, const std::string& name) {
        const auto path = index.find(area, name);
        if (!path) return "";
        EXPECT_EQ(path->rfind(area + "/", 0), 0u) << *path;
        return path->substr(area.size() + 1);
    }

    test::TempDir root{"/tmp", "names"};
    const std::string area = root.path() + "/echo";
    const std::string store = root.path() + "/casenames.dat";
};

TEST_F(NameIndexTest, FindsEverySpellingOfANameAndNothingElse) {
    // Code page 866: \xAF\xE0 is lower case, \x8F\x90 its upper case.
    for (const char* name : {"lower.zip", "UPPER.ZIP", "Mixed.Zip", ".Hidden.Txt", "\xAF\xE0ivet.txt", "123.456"})
        write_file(area + "/" + name, "x");
    fs::create_directory(area + "/SubDir");
    struct Case {
        const char* asked;
        const char* on_disk;
    };
    const Case cases[] = {
        {"lower.zip", "lower.zip"},   {"LOWER.ZIP", "lower.zip"},   {"Lower.Zip", "lower.zip"},
        {"upper.zip", "UPPER.ZIP"},   {"uPPER.zip", "UPPER.ZIP"},   {"Mixed.Zip", "Mixed.Zip"},
        {"MIXED.ZIP", "Mixed.Zip"},   {"mixed.zip", "Mixed.Zip"},   {"mIXED.zIP", "Mixed.Zip"},
        {".hidden.txt", ".Hidden.Txt"}, {"\x8F\x90IVET.TXT", "\xAF\xE0ivet.txt"}, {"\x8F\xE0Ivet.txt", "\xAF\xE0ivet.txt"},
        {"subdir", "SubDir"},         {"123.456", "123.456"},       {"mixed.zi", ""},
        {"Mixed.Zip2", ""},           {"other.zip", ""},
    };
    for (bool stored_run : {false, true}) {
        NameIndex index(store);
        for (const auto& c : cases) EXPECT_EQ(found(index, c.asked), c.on_disk) << c.asked << " run " << stored_run;
        index.save();
    }
}

// Names another program adds or removes while the run lasts are seen at
// once, even within one tick of the file system's clock.
TEST_F(NameIndexTest, SeesWhatOthersChangeDuringTheRun) {
    write_file(area + "/Old.Zip", "x");
    NameIndex index(store);
    EXPECT_EQ(found(index, "NEW.ZIP"), "");
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Theirs" + std::to_string(i) + ".Zip";
        write_file(area + "/" + name, "x");
        EXPECT_EQ(found(index, "THEIRS" + std::to_string(i) + ".ZIP"), name);
    }
    fs::remove(area + "/Old.Zip");
    EXPECT_EQ(found(index, "old.zip"), "");
    fs::rename(area + "/Theirs3.Zip", area + "/Moved.Zip");
    EXPECT_EQ(found(index, "THEIRS3.ZIP"), "");
    EXPECT_EQ(found(index, "moved.zip"), "Moved.Zip");

    // Its own placements too, told or not.
    write_file(area + "/Mine.Zip", "x");
    index.added(area, "Mine.Zip");
    EXPECT_EQ(found(index, "MINE.ZIP"), "Mine.Zip");
}

// The index stored by one run serves the next; what changed in between
// is seen, and a damaged store is never believed.
TEST_F(NameIndexTest, TheStoredIndexServesTheNextRunOnlyWhileTheDirectoryIsUnchanged) {
    write_file(area + "/First.Zip", "x");
    {
        NameIndex index(store);
        EXPECT_EQ(found(index, "first.zip"), "First.Zip");
        EXPECT_EQ(found(index, "second.zip"), "");
        write_file(area + "/Placed.Zip", "x");
        index.added(area, "Placed.Zip");
        index.save();
    }
    ASSERT_TRUE(fs::exists(store));
    {
        NameIndex index(store);
        EXPECT_EQ(found(index, "FIRST.ZIP"), "First.Zip");
        EXPECT_EQ(found(index, "PLACED.ZIP"), "Placed.Zip");
        index.save();
    }
    // Between two runs another program adds a name and removes one.
    write_file(area + "/Second.Zip", "x");
    fs::remove(area + "/First.Zip");
    {
        NameIndex index(store);
        EXPECT_EQ(found(index, "SECOND.ZIP"), "Second.Zip");
        EXPECT_EQ(found(index, "FIRST.ZIP"), "");
        index.save();
    }
    const std::string good = test::read_file(store);
    // A name changed on disk while the stamp still holds: not believed.
    std::string lying = good;
    const size_t at = lying.find("Second.Zip");
    ASSERT_NE(at, std::string::npos);
    lying[at + 2] = 'x';
    write_file(store, lying);
    {
        NameIndex index(store);
        EXPECT_EQ(found(index, "second.zip"), "Second.Zip");
    }
    // A store cut short.
    for (size_t cut : {size_t{0}, size_t{3}, good.size() / 2, good.size() - 1}) {
        write_file(store, good.substr(0, cut));
        write_file(area + "/Third" + std::to_string(cut) + ".Zip", "x");
        NameIndex index(store);
        EXPECT_EQ(found(index, "SECOND.ZIP"), "Second.Zip") << cut;
        EXPECT_EQ(found(index, "THIRD" + std::to_string(cut) + ".ZIP"), "Third" + std::to_string(cut) + ".Zip") << cut;
    }
}

}  // namespace
}  // namespace tessera

// warden.so end to end: a node whose inbound holds TICs, the built program
// run with TOSS, and what the guard said, removed and left for the toss.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/engine/engine_test_util.h"

namespace tessera {
namespace {

using engine_test::Node;
using engine_test::Tic;

// A TIC as it lies in the inbound: its name and what it says.
struct Dropped {
    std::string name;
    Tic tic;
};

// An empty `crc` stands for the right one: the cases below expect such TICs to pass the guard's
// check.
Tic tic_for(const std::string& file, const std::string& content, const std::string& crc = "") {
    Tic tic;
    tic.file = file;
    tic.content = content;
    tic.crc = crc;
    return tic;
}

// The bytes on disk; wrong_crc has eight valid digits, so a TIC with it is read without error and
// fails just at the comparison.
const std::string content = "the file that is really there\n";
const std::string wrong_crc = "0BADC0DE";

// Each test gets a configured node with warden.so among its plug-ins and judges the guard by the
// log, the directories and the console of a real run.
class WardenRun : public testing::Test {
protected:
    Node node_;

    void SetUp() override {
        node_.configure();
        engine_test::fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/warden.so", node_ / "plugins/warden.so");
    }

    void drop(const std::vector<Dropped>& tics) {
        for (const auto& t : tics) node_.drop(t.name, t.tic);
    }

    // The TICs the toss took up, upper-cased names from its "Tossing" lines.
    std::vector<std::string> tossed() const {
        std::vector<std::string> names;
        // Takes the name between the last slash and the last " (" of the line: "+Tossing /in/A.TIC
        // (" gives "A.TIC". Searching for the slash backwards from `end` keeps one inside the
        // brackets from being taken.
        for (const auto& line : node_.logged_starting("+Tossing ")) {
            const size_t end = line.rfind(" (");
            const size_t start = line.rfind('/', end) + 1;
            names.push_back(line.substr(start, end - start));
        }
        // Sorted because the order of the toss is not what is tested; upper_names() brings the
        // expected names into the same order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Counted from the log. The cases expect one computation for a group of TICs naming the same
    // file, however many there are, and none for a TIC that is alone.
    size_t crc_computations() const { return node_.logged_starting("*WARDEN.DLL: Calculating CRC of ").size(); }
};

std::vector<std::string> upper_names(std::vector<std::string> names) {
    // Upper-cased before sorting: by bytes "B.TIC" comes before "a.tic", but after "A.TIC".
    for (auto& n : names) n = upper_text(n);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(WardenRun, ScreensGroupsOfTicsForOneFile) {
    const std::string one = "very.long.name.one.zip";
    const std::string two = "very.long.name.two.zip";  // the same first 12 characters
    struct Case {
        const char* what;
        std::vector<Dropped> tics;
        std::string summary;                 // the guard's last "*" line
        std::vector<std::string> removed;    // TICs moved to the bad directory
        size_t crc_computations;
    };
    const std::string crc = engine_test::crc_of(content);
    // The first number in a summary counts the TICs beyond the first of a group, so two TICs give
    // 1 and three give 2. "Nothing to do" means fewer than two readable TICs; "There are no
    // duplicated TICs" means there were enough, but each names a file of its own.
    const Case cases[] = {
        {"no TIC", {}, "*WARDEN.DLL: Nothing to do", {}, 0},
        {"one TIC", {{"incoming-file-0001.tic", tic_for("hello.zip", content)}}, "*WARDEN.DLL: Nothing to do", {}, 0},
        {"two TICs whose CRC matches",
         {{"incoming-file-0001.tic", tic_for("hello.zip", content)},
          {"incoming-file-0002.tic", tic_for("hello.zip", content)}},
         "*WARDEN.DLL: Duplicated tics - 1 with bad CRC - 0", {}, 1},
        {"three TICs, two with a bad CRC",
         {{"incoming-file-0001.tic", tic_for("hello.zip", content, wrong_crc)},
          {"incoming-file-0002.tic", tic_for("hello.zip", content, "12345678")},
          {"incoming-file-0003.tic", tic_for("hello.zip", content)}},
         "*WARDEN.DLL: Duplicated tics - 2 with bad CRC - 2", {"incoming-file-0001.tic", "incoming-file-0002.tic"}, 1},
        {"a CRC of 7 digits is an error in the TIC",
         {{"a.tic", tic_for("hello.zip", content)}, {"b.tic", tic_for("hello.zip", content, crc.substr(1))}},
         "*WARDEN.DLL: Nothing to do", {}, 0},
        {"a lower-case CRC is read",
         {{"a.tic", tic_for("hello.zip", content, lower_text(crc))}, {"b.tic", tic_for("hello.zip", content, wrong_crc)}},
         "*WARDEN.DLL: Duplicated tics - 1 with bad CRC - 1", {"b.tic"}, 1},
        {"long names that share their first 12 characters are two files",
         {{"a.tic", tic_for(one, "first file\n")}, {"b.tic", tic_for(two, "second file\n")}},
         "*WARDEN.DLL: There are no duplicated TICs", {}, 0},
        {"names that differ only in case on disk are two files",
         {{"a.tic", tic_for("Foo.zip", "upper\n")}, {"b.tic", tic_for("foo.zip", "lower\n")}},
         "*WARDEN.DLL: There are no duplicated TICs", {}, 0},
        {"one file named in two cases is one file",
         {{"a.tic", tic_for("hello.zip", content)}, {"B.TIC", tic_for("HELLO.ZIP", content, wrong_crc)}},
         "*WARDEN.DLL: Duplicated tics - 1 with bad CRC - 1", {"B.TIC"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one node, so what a run leaves behind has to go: the old dupebase would
        // turn hello.zip into a duplicate, and the old log would add its lines to the counts. The
        // configuration and the plug-ins stay.
        for (const char* dir : {"inbound", "bad", "log", "fileecho", "announce", "dupes", "outbound"}) {
            engine_test::fs::remove_all(node_ / dir);
            engine_test::fs::create_directories(node_ / dir);
        }
        // "B.TIC" names the file in upper case: only the lower-case one is on disk.
        std::vector<Dropped> tics = c.tics;
        for (const auto& t : tics) node_.drop(t.name, t.tic, t.tic.file != "HELLO.ZIP");
        std::vector<std::string> texts;
        // The texts are kept now because the run takes the TICs out of the inbound.
        for (const auto& t : tics) texts.push_back(t.tic.text());

        const auto result = node_.run();
        EXPECT_EQ(result.code, 0) << result.console;

        const auto guard_lines = node_.logged_starting("*WARDEN.DLL: ");
        // back() below needs at least one line, and the summary has to be the last of them.
        ASSERT_FALSE(guard_lines.empty());
        EXPECT_EQ(guard_lines.back(), c.summary);
        EXPECT_EQ(crc_computations(), c.crc_computations);
        EXPECT_TRUE(node_.logged("+WARDEN.DLL starting ..."));
        EXPECT_TRUE(node_.logged("+WARDEN.DLL stopped ..."));

        // Removed TICs lie whole in the bad directory under their own names;
        // the toss took up exactly the others.
        std::vector<std::string> kept;
        for (size_t i = 0; i < tics.size(); ++i) {
            // Names are compared with their case, so "B.TIC" must lie in the bad directory spelt
            // just like that.
            const bool removed = std::count(c.removed.begin(), c.removed.end(), tics[i].name) > 0;
            if (removed) {
                EXPECT_EQ(engine_test::read_file(node_ / ("bad/" + tics[i].name)), texts[i]) << tics[i].name;
            } else {
                kept.push_back(tics[i].name);
            }
        }
        // Together with the check of the bad directory this accounts for every TIC of the case: a
        // removed one must not be tossed, and a kept one must not be lost.
        EXPECT_EQ(tossed(), upper_names(kept));
        // One "Moving" line per removed TIC, so the guard moved nothing beyond the list.
        EXPECT_EQ(node_.logged_starting("*WARDEN.DLL: Moving ").size(), c.removed.size());
    }
}

TEST_F(WardenRun, ConsoleTellsWhatTheGuardDid) {
    drop({{"incoming-file-0001.tic", tic_for("hello.zip", content, wrong_crc)},
          {"incoming-file-0002.tic", tic_for("hello.zip", content)}});
    const auto result = node_.run();
    EXPECT_EQ(result.code, 0);
    // The console shows the CRC as a signed decimal number, so one from 0x80000000 up appears
    // negative: 0x80000000 itself reads -2147483648.
    const int32_t crc = static_cast<int32_t>(crc32_of(content.data(), content.size()));
    // The order inside each text matters: the moved TIC's line is followed directly by the blank
    // line and the summary. `/` binds tighter than `+`, so the path of the bad directory is built
    // before it is joined to the text.
    for (const std::string& line :
         {std::string("Reading incoming-file-0001.tic - \nOk\n"), std::string("Reading incoming-file-0002.tic - \nOk\n"),
          "\nCalculating CRC of HELLO.ZIP - " + int_to_text(crc) + "\n",
          "Moving incoming-file-0001.tic to " + node_ / "bad" + " - Ok\n\nDuplicated tics - 1 with bad CRC - 1\n"})
        EXPECT_NE(result.console.find(line), std::string::npos) << line << "\nin:\n" << result.console;
    EXPECT_TRUE(node_.logged("*WARDEN.DLL: Moving incoming-file-0001.tic to " + node_ / "bad"));
    // Reading a TIC goes to the log under "D", while moving one goes under "*", the mark that the
    // summary checks look for.
    EXPECT_TRUE(node_.logged("DWARDEN.DLL: Reading incoming-file-0002.tic"));
}

TEST_F(WardenRun, TicsOfAnUnreadableFileStay) {
    // The file is missing: its CRC cannot be computed, so no TIC is judged.
    Tic bad = tic_for("missing.zip", content, wrong_crc);
    // The false drops the TIC without its file. The two still form a group, so one duplicate is
    // counted, but the wrong CRC in b.tic has nothing to be compared with and both reach the toss.
    node_.drop("a.tic", tic_for("missing.zip", content), false);
    node_.drop("b.tic", bad, false);
    EXPECT_EQ(node_.run().code, 0);
    EXPECT_TRUE(node_.logged("*WARDEN.DLL: Duplicated tics - 1 with bad CRC - 0"));
    EXPECT_EQ(tossed(), (std::vector<std::string>{"A.TIC", "B.TIC"}));
}

TEST_F(WardenRun, WithoutBadDirectoryRemovedTicsAreDeleted) {
    // This plug-in empties bad_dir before the guard's hook runs and puts it back when the toss
    // begins, so the guard has nowhere to move TICs while the toss itself still has its bad
    // directory.
    engine_test::fs::copy_file(NO_BAD_DIR_PLUGIN, node_ / "plugins/no_bad_dir.so");
    drop({{"incoming-file-0001.tic", tic_for("hello.zip", content, wrong_crc)},
          {"incoming-file-0002.tic", tic_for("hello.zip", content, "12345678")},
          {"incoming-file-0003.tic", tic_for("hello.zip", content)}});
    const auto result = node_.run();
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(node_.logged("*WARDEN.DLL: Deleting incoming-file-0001.tic"));
    EXPECT_TRUE(node_.logged("*WARDEN.DLL: Deleting incoming-file-0002.tic"));
    EXPECT_TRUE(node_.logged("*WARDEN.DLL: Duplicated tics - 2 with bad CRC - 2"));
    EXPECT_NE(result.console.find("Deleting incoming-file-0002.tic - Ok\n"), std::string::npos) << result.console;
    EXPECT_EQ(tossed(), (std::vector<std::string>{"INCOMING-FILE-0003.TIC"}));
    // Deleted means gone from both places: not in the bad directory, and no longer in the inbound
    // either.
    EXPECT_EQ(engine_test::names_in(node_ / "bad"), std::vector<std::string>{});
    EXPECT_FALSE(engine_test::exists(node_ / "inbound/incoming-file-0001.tic"));
    EXPECT_FALSE(engine_test::exists(node_ / "inbound/incoming-file-0002.tic"));
}

TEST_F(WardenRun, BadDirectoryEqualToTheInboundStopsTheGuard) {
    // The same directory spelt with a doubled and a trailing slash.
    const std::string config = engine_test::read_file(node_ / "tessera.cfg");
    const std::string bad_line = "DIRECTORY_BAD_FILES bad\n";
    // replace() throws when given the position of a text that was not found, so a changed default
    // configuration fails here with a clear message.
    ASSERT_NE(config.find(bad_line), std::string::npos);
    // Works on a copy because replace() changes the string it is called on and `config` is const.
    engine_test::write_file(node_ / "tessera.cfg", std::string(config).replace(config.find(bad_line), bad_line.size(),
                                                                                "DIRECTORY_BAD_FILES " + node_.dir() +
                                                                                    "//inbound/\n"));
    // b.tic would be moved if the guard did its work, so finding both TICs tossed proves that it
    // stopped before judging them.
    drop({{"a.tic", tic_for("hello.zip", content)}, {"b.tic", tic_for("hello.zip", content, wrong_crc)}});
    const auto result = node_.run();
    // The guard's refusal does not stop the toss: the program still ends with 0.
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(node_.logged("!WARDEN.DLL: Error - <InboundTicsDir> can not be the same as <BadTicsDir>"));
    EXPECT_NE(result.console.find("Error - <InboundTicsDir> can not be the same as <BadTicsDir>\n"), std::string::npos);
    // No "*" line at all, so the guard gave neither a summary nor a "Moving" line after the error.
    EXPECT_TRUE(node_.logged_starting("*WARDEN.DLL: ").empty());
    EXPECT_EQ(tossed(), (std::vector<std::string>{"A.TIC", "B.TIC"}));
}

}  // namespace
}  // namespace tessera

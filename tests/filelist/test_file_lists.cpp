// The lists of all files and of new files, from the FILES.BBS of each
// fileecho: headers, sizes, dates, continuation lines, missing files, group
// masks, the day limit, a large fileecho, and the FILELIST command with its
// directives run through the program.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/files_bbs.h"
#include "common/text.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "plugins/filelist/file_lists.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

// Builds fileechos in a temporary folder, has write_file_lists make the list of all files and that
// of new files, and compares both with expected lines. A test adds fileechos and then their files,
// adjusts the filelist settings in config, calls the writer and only then reads the lists. Ages
// count back from the fixture's now, in steps of this many seconds, and the same now goes to the
// writer, so dates and the day limit do not depend on how long a test takes. The last test reaches
// the lists through the FILELIST command of a configured node.
constexpr int64_t day = 86400;

struct Echo {
    std::string name;
    std::string group;
    std::string description;
};

class FileLists : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The log is opened inside dir, so
    // dir must be declared before it.
    test::TempDir dir{"/tmp", "filelist"};
    FileLog log = test::open_test_log(dir.path());
    HostConfig config;
    int64_t now = platform::now();

    void SetUp() override {
        config.config_dir = dir.path();
        config.addresses.push_back(engine_test::addr(1));
        config.filelist_all = dir / "lists/allfiles.txt";
        config.filelist_new = dir / "lists/newfiles.txt";
    }

    // Returns the record inside config and not a copy, so a test can still set its flags. Use it
    // before the next add_echo, since push_back may move the records.
    FileEchoRecord& add_echo(const Echo& e) {
        FileEchoRecord r;
        r.name = e.name;
        r.group = e.group;
        r.description = e.description;
        r.path = dir / ("echo/" + lower_text(e.name));
        platform::make_directory(dir / "echo");
        platform::make_directory(r.path);
        config.fileechos.push_back(r);
        return config.fileechos.back();
    }
    // A file of `size` bytes, `age` days old, with its FILES.BBS entry.
    void add_file(const FileEchoRecord& echo, const std::string& name, size_t size, int64_t age,
                  const std::vector<std::string>& description, bool on_disk = true) {
        if (on_disk) {
            test::write_file(echo.path + "/" + name, std::string(size, 'f'));
            // This has to follow the write, which would put the present time on the file again.
            platform::set_mtime(echo.path + "/" + name, now - age * day);
        }
        // The listing is read, extended and written back, so entries keep the order of the calls.
        // For the first file there is nothing to read yet and its entry begins the listing.
        std::string bbs = test::read_file(echo.path + "/FILES.BBS");
        bbs += files_bbs_entry(name, description, config.files_bbs_desc_pos);
        test::write_file(echo.path + "/FILES.BBS", bbs);
    }
    std::vector<std::string> all_lines() const { return test::split_lines(test::read_file(config.filelist_all)); }
    std::vector<std::string> new_lines() const { return test::split_lines(test::read_file(config.filelist_new)); }
};

std::string date_of(int64_t seconds) {
    const std::tm t = platform::local_time(seconds);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &t);
    return text;
}

// Compares whole lines, so column widths are checked along with the words.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(FileLists, ThreeFileechosWithContinuationLinesAndAMissingFile) {
    const auto& nodelist = add_echo({"NODELIST", "A", "Nodelists of zone 2"});
    add_file(nodelist, "nodelist.346", 1234, 1, {"Nodelist, day 346", "Zone 2, all regions"});
    add_file(nodelist, "nodediff.a53", 70, 20, {"Nodelist difference"});
    const auto& soft = add_echo({"LINUX.SOFT", "B", "Software for Linux nodes"});
    add_file(soft, "binkd-115.gz", 400000, 2, {"binkd 1.1a-115", "the mailer", "with sources"});
    // Listed with age 0 but not written. Without a file there is no date to go by, so it must not
    // count as new.
    add_file(soft, "gone.zip", 0, 0, {"Deleted by hand"}, false);
    const auto& local = add_echo({"LOCAL.FILES", "Z", "Files of this node only"});
    add_file(local, "points.txt", 80, 30, {});

    const auto result = filelist::write_file_lists(config, log, now);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.fileechos, 3u);
    // gone.zip counts among the five files but adds no bytes. New are only nodelist.346 at one day
    // and binkd-115.gz at two.
    EXPECT_EQ(result.files, 5u);
    EXPECT_EQ(result.new_files, 2u);

    const std::string all = test::read_file(config.filelist_all);
    EXPECT_NE(all.find("\r\n"), std::string::npos);
    const auto lines = all_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "All files of 2:5020/1, " + date_of(now));
    // Name and size fill 23 characters, then come a blank, 10 characters of date and a blank: 35
    // in all, where descriptions begin and continuation lines line up.
    const std::string pad(35, ' ');
    // The sums are 1234 + 70 = 1304, and with 400000 and 80 the total is 401384. points.txt has no
    // description, so its line ends right after the date, without a trailing blank.
    for (const std::string& expected : std::vector<std::string>{
             std::string(" NODELIST  Nodelists of zone 2"),
             "nodelist.346       1234 " + date_of(now - day) + " Nodelist, day 346",
             pad + "Zone 2, all regions",
             "nodediff.a53         70 " + date_of(now - 20 * day) + " Nodelist difference",
             " 2 file(s), 1304 bytes",
             std::string(" LINUX.SOFT  Software for Linux nodes"),
             "binkd-115.gz     400000 " + date_of(now - 2 * day) + " binkd 1.1a-115",
             pad + "the mailer",
             pad + "with sources",
             "gone.zip        missing            Deleted by hand",
             " 2 file(s), 400000 bytes",
             std::string(" LOCAL.FILES  Files of this node only"),
             "points.txt           80 " + date_of(now - 30 * day),
             "Total: 5 file(s), 401384 bytes in 3 fileecho(s)"}) {
        EXPECT_TRUE(has_line(lines, expected)) << "[" << expected << "]\n" << all;
    }
    // Fileechos in the order of the configuration.
    EXPECT_LT(all.find(" NODELIST "), all.find(" LINUX.SOFT "));
    EXPECT_LT(all.find(" LINUX.SOFT "), all.find(" LOCAL.FILES "));

    // New files: seven days by default; fileechos without one are left out.
    const auto fresh = new_lines();
    const std::string fresh_text = test::read_file(config.filelist_new);
    EXPECT_EQ(fresh[0], "New files of 2:5020/1 of the last 7 day(s), " + date_of(now));
    EXPECT_TRUE(has_line(fresh, "nodelist.346       1234 " + date_of(now - day) + " Nodelist, day 346")) << fresh_text;
    EXPECT_TRUE(has_line(fresh, pad + "with sources")) << fresh_text;
    EXPECT_EQ(fresh_text.find("nodediff.a53"), std::string::npos);
    EXPECT_EQ(fresh_text.find("gone.zip"), std::string::npos);
    EXPECT_EQ(fresh_text.find("LOCAL.FILES"), std::string::npos);
    EXPECT_TRUE(has_line(fresh, "Total: 2 file(s), 401234 bytes in 2 fileecho(s)")) << fresh_text;
}

TEST_F(FileLists, GroupsInvisibleFileechosHeaderAndDayLimit) {
    add_file(add_echo({"A.ECHO", "A", "first"}), "a.zip", 10, 3, {"in A"});
    add_file(add_echo({"B.ECHO", "B", "second"}), "b.zip", 10, 3, {"in B"});
    auto& hidden = add_echo({"HIDDEN", "B", "invisible"});
    // HIDDEN is in an admitted group and its file is one day old, so this flag alone keeps it out
    // of both lists.
    hidden.flags.invisible = 1;
    add_file(hidden, "h.zip", 10, 1, {"hidden"});
    config.filelist_groups = "BC";
    config.filelist_new_days = 2;
    // The blank before BBS ends the last escape. A hex escape takes in all hex digits that follow,
    // and B is one.
    test::write_file(dir / "header.txt", "Welcome to the \x8F\xE0\xA8\xA2\xA5\xE2 BBS\r\n");
    config.filelist_header = dir / "header.txt";

    const auto result = filelist::write_file_lists(config, log, now);
    EXPECT_EQ(result.fileechos, 1u);
    const std::string all = test::read_file(config.filelist_all);
    EXPECT_EQ(all.rfind("Welcome to the \x8F\xE0\xA8\xA2\xA5\xE2 BBS\r\nAll files", 0), 0u) << "bytes kept as they are";
    EXPECT_NE(all.find("b.zip"), std::string::npos);
    EXPECT_EQ(all.find("a.zip"), std::string::npos);
    EXPECT_EQ(all.find("h.zip"), std::string::npos);
    // Three days old is not new within two days.
    EXPECT_EQ(result.new_files, 0u);
    EXPECT_EQ(test::read_file(config.filelist_new).find("b.zip"), std::string::npos);
}

TEST_F(FileLists, TenThousandEntriesAndTheDayLimit) {
    // The listing is collected here and written once; add_file would read and rewrite the growing
    // FILES.BBS ten thousand times.
    const auto& big = add_echo({"BIG", "A", "Many files"});
    std::string bbs;
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "f" + std::to_string(i) + ".zip";
        // Sizes run from 0 to 6, so empty files take part: f0.zip has no bytes and still counts as
        // new.
        test::write_file(big.path + "/" + name, std::string(static_cast<size_t>(i % 7), 'x'));
        // Every third file is new; the others are ten days old.
        platform::set_mtime(big.path + "/" + name, now - (i % 3 == 0 ? 1 : 10) * day);
        bbs += files_bbs_entry(name, {"File number " + std::to_string(i), "second line"}, 14);
    }
    test::write_file(big.path + "/files.bbs", bbs);  // found without regard to case

    const auto result = filelist::write_file_lists(config, log, now);
    EXPECT_EQ(result.files, 10000u);
    // The multiples of three from 0 to 9999 number 9999 / 3 + 1 = 3334.
    EXPECT_EQ(result.new_files, 3334u);
    const auto lines = all_lines();
    // The words searched for stand on the first line of an entry only, so continuation lines do
    // not add to the count.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" File number ") != std::string::npos; }), 10000);
    const auto fresh = new_lines();
    EXPECT_EQ(std::count_if(fresh.begin(), fresh.end(), [](const std::string& l) { return l.find(" File number ") != std::string::npos; }), 3334);
    // 9999 is divisible by 3, so the file is new, and 9999 % 7 = 3 is its size. 9998 is not
    // divisible, so that file is ten days old and stays out.
    EXPECT_TRUE(has_line(fresh, "f9999.zip             3 " + date_of(now - day) + " File number 9999"));
    EXPECT_FALSE(has_line(fresh, "f9998.zip             2 " + date_of(now - 10 * day) + " File number 9998"));
}

TEST(FileListCommand, RunThroughTheProgramWithItsDirectives) {
    using namespace engine_test;
    Node node;
    Node::Settings s;
    // The listing has another name here, and the day limit is not a number: the run has to log
    // that and go on with 7. The relative list paths lead into the node's folder.
    s.extra = "FILESBBS descript.ion\nFILELIST_ALL lists/all.txt\nFILELIST_NEW lists/new.txt\nFILELIST_NEWDAYS abc";
    node.configure(s);
    fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/filelist.so", node / "plugins/filelist.so");
    write_file(node / "fileecho/test.files/hello.zip", "hello");
    write_file(node / "fileecho/test.files/descript.ion", files_bbs_entry("hello.zip", {"Greetings"}, 14));

    const RunResult r = node.run({"FILELIST"});
    ASSERT_EQ(r.code, 0) << r.console;
    EXPECT_TRUE(node.logged("!CORE.DLL: FILELIST_NEWDAYS not correctly defined, default loaded [7] ...")) << node.log_text();
    const std::string all = read_file(node / "lists/all.txt");
    EXPECT_NE(all.find(" TEST.FILES  Files for tests\r\n"), std::string::npos) << all << node.log_text();
    EXPECT_NE(all.find("hello.zip             5 "), std::string::npos) << all;
    EXPECT_NE(read_file(node / "lists/new.txt").find("of the last 7 day(s)"), std::string::npos);
    EXPECT_TRUE(node.logged("+FILELIST.DLL starting.")) << node.log_text();
    // Written beside and renamed: nothing else is left in the folder.
    EXPECT_EQ(names_in(node / "lists"), (std::vector<std::string>{"all.txt", "new.txt"}));
}

}  // namespace
}  // namespace tessera
